// The object layer the engine calls for columns, parameters and new values
// of object types, registered at start-up.
#include "oracle/engine/OraObjectLayer.h"
#include "oracle/objects/OraObjects.h"
#include "oracle/objects/OraObjectsEngine.h"

#include "memdata/FieldDesc.h"

namespace kx {

namespace {

TOraXML& Xml(TSharedObject* value) {
  auto* xml = dynamic_cast<TOraXML*>(value);
  if (!xml) throw Exception(SObjTypeNotDefined);
  return *xml;
}

class TOraObjectsLayer : public TOraObjectLayer {
 public:
  TSharedRef<TObjectType> DescribeType(TOCISvcCtx* svcCtx, const std::string& typeName) override {
    TSharedRef<TOraType> type = TOraType::FindOrCreate(svcCtx, typeName);
    return TSharedRef<TObjectType>::Adopt(type.Detach());
  }

  void* TypeTDO(TObjectType* type) override {
    auto* oraType = dynamic_cast<TOraType*>(type);
    return oraType ? oraType->TDO : nullptr;
  }

  TSharedRef<TSharedObject> CreateValue(TOCISvcCtx* svcCtx, uint16_t dataType, TObjectType* type) override {
    TSharedRef<TOraObject> value = CreateOraObjectValue(svcCtx, dataType, dynamic_cast<TOraType*>(type));
    return TSharedRef<TSharedObject>::Adopt(value.Detach());
  }

  void TakeFetched(TSharedObject* value, void* cell, bool /*isNull*/) override {
    if (auto* ref = dynamic_cast<TOraRef*>(value)) {
      ref->SetOCIRef(cell, true);
      if (!ref->RefIsNull()) ref->Pin();
      return;
    }
    if (auto* object = dynamic_cast<TOraObject*>(value)) {
      if (cell) {
        object->TakeInstance(cell);
      } else {
        object->FreeObject(true);
      }
    }
  }

  void DropFetched(TSharedObject* value, void* cell) override {
    if (auto* ref = dynamic_cast<TOraRef*>(value)) {
      ref->SetOCIRef(cell, true);
      ref->SetOCIRef(nullptr, false);
      return;
    }
    if (auto* object = dynamic_cast<TOraObject*>(value)) {
      // The base class's take: a document's own would read it from the
      // server.
      object->TOraObject::TakeInstance(cell);
      object->FreeObject(true);
    }
  }

  void PrepareBind(TSharedObject* value, void**& valueCell, void**& indicatorCell, bool& isNull,
                   bool output) override {
    auto* object = dynamic_cast<TOraObject*>(value);
    if (!object) throw Exception(SObjTypeNotDefined);
    if (auto* ref = dynamic_cast<TOraRef*>(object)) {
      ref->CheckType();
      isNull = ref->GetIsNull();
      valueCell = ref->GetOCIRefPtr();
      indicatorCell = ref->RefIndicatorCell();
      return;
    }
    if (auto* any = dynamic_cast<TOraAnyData*>(object)) {
      any->AllocObject();
      isNull = any->GetIsNull();
      valueCell = any->BindInstanceCell();
      indicatorCell = any->BindIndicatorCell();
      return;
    }
    // An output value needs an instance for the server's value; a null
    // input value goes as an instance whose own indicator says null.
    object->AllocObject();
    if (!object->GetInstance() && output) object->CheckAllocated(false);
    object->WriteLobs();
    isNull = object->GetIsNull();
    valueCell = object->InstanceCell();
    indicatorCell = object->IndicatorCell();
  }

  void AfterExecute(TSharedObject* value) override {
    if (auto* xml = dynamic_cast<TOraXML*>(value)) {
      xml->ReadXML();
    } else if (auto* ref = dynamic_cast<TOraRef*>(value)) {
      if (!ref->GetIsNull() && !ref->GetInstance()) ref->Pin();
    } else if (auto* any = dynamic_cast<TOraAnyData*>(value)) {
      any->TakeBoundInstance();
    } else if (auto* object = dynamic_cast<TOraObject*>(value)) {
      object->ReadLobs();
    }
  }

  TVariant AnyDataAsVariant(TSharedObject* value) override {
    auto* any = dynamic_cast<TOraAnyData*>(value);
    return any ? any->GetAsVariant() : TVariant::Null();
  }

  std::string XmlText(TSharedObject* value) override { return Xml(value).GetAsString(); }
  void SetXmlText(TSharedObject* value, const std::string& text) override { Xml(value).SetAsString(text); }

  void ClearTypes(TOCISvcCtx* svcCtx, bool detachOnly) override {
    if (TObjectTypes* types = ObjectTypes()) types->ClearTypes(svcCtx, detachOnly);
  }
};

}  // namespace

void RegisterOraObjectLayer() {
  static TOraObjectsLayer layer;
  SetOraObjectLayer(&layer);
}

void UnregisterOraObjectLayer() { SetOraObjectLayer(nullptr); }

}  // namespace kx
