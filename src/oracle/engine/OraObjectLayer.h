// The object layer's services that the engine calls.
//
// Object types and their values (objects, REFs, collections, XMLType,
// ANYDATA) live in the library above the engine, which registers one
// TOraObjectLayer at its start-up and takes it away at shut-down.  Without
// one, columns and parameters of those types raise "Data type is not
// supported" as before.  The layer is process-wide and registered before any
// connection exists; its operations are called on the thread that uses the
// connection.
#pragma once

#include <cstdint>
#include <string>

#include "core/KxVariant.h"
#include "memdata/ObjectType.h"
#include "memdata/SharedObject.h"

namespace kx {

class TOCISvcCtx;

class TOraObjectLayer {
 public:
  virtual ~TOraObjectLayer() = default;

  // The type descriptor of typeName (SCHEMA.NAME) in svcCtx, cached or
  // described now; a new reference.  The server's error raises.
  virtual TSharedRef<TObjectType> DescribeType(TOCISvcCtx* svcCtx, const std::string& typeName) = 0;
  // The call interface's type descriptor object of a type of this layer.
  virtual void* TypeTDO(TObjectType* type) = 0;
  // A new value of dataType (dtObject, dtReference, dtArray, dtTable,
  // dtXML, dtAnyData) over type (null: the layer's XMLTYPE or ANYDATA).
  virtual TSharedRef<TSharedObject> CreateValue(TOCISvcCtx* svcCtx, uint16_t dataType, TObjectType* type) = 0;
  // After a fetch: value takes what the define left in its cell (an
  // instance or a REF, made by the fetch and owned by value from now on;
  // null for a NULL cell).
  virtual void TakeFetched(TSharedObject* value, void* cell, bool isNull) = 0;
  // After a fetch that failed: frees what the define left in its cell (an
  // instance or a REF, not null) for a row that value, the row's value of
  // that column, never took; value is left empty.  Nothing goes to the
  // server.
  virtual void DropFetched(TSharedObject* value, void* cell) = 0;
  // Before a bind: the cells OCIBindObject is given, and whether the value
  // goes as NULL; an output value gets an instance to be filled.
  virtual void PrepareBind(TSharedObject* value, void**& valueCell, void**& indicatorCell, bool& isNull,
                           bool output) = 0;
  // After the execution: an output value reads what came back.
  virtual void AfterExecute(TSharedObject* value) = 0;
  // The value a record set hands out for a field of an ANYDATA value: its
  // contents (NULL for none).
  virtual TVariant AnyDataAsVariant(TSharedObject* value) = 0;
  // An XMLType value's document text (empty for NULL), and the value set
  // from a text; value is the layer's XML value.
  virtual std::string XmlText(TSharedObject* value) = 0;
  virtual void SetXmlText(TSharedObject* value, const std::string& text) = 0;
  // The connection ends its session: its types are detached or dropped.
  virtual void ClearTypes(TOCISvcCtx* svcCtx, bool detachOnly) = 0;
};

// Null while no object layer is registered.
TOraObjectLayer* OraObjectLayer();
void SetOraObjectLayer(TOraObjectLayer* layer);

}  // namespace kx
