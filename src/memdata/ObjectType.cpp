/*
 * Resolves textual attribute paths against a tree of object types and gives the value classes
 * their reference handling and empty defaults. A lookup walks from one type to the type of the
 * attribute just found, adding a doubly linked chain link per step. FindAttribute and the two
 * raising variants all rest on that walk. Attributes stay owned by their types, so a chain only
 * points at them and must not outlive them.
 */
#include "memdata/ObjectType.h"

#include "core/KxCollation.h"
#include "core/KxDateTime.h"
#include "core/KxFormat.h"
#include "memdata/FieldDesc.h"

namespace kx {

namespace {

// Relies on the codes from dtObject to dtTable forming one unbroken range.
bool HasStructure(uint16_t dataType) { return dataType >= dtObject && dataType <= dtTable; }

[[noreturn]] void RaiseAttributeNotFound(const std::string& path) {
  throw Exception(Format("Attribute %s not found", {path}));
}

}  // namespace

TAttribute::~TAttribute() { ReleaseRef(FObjectType); }

void TAttribute::SetObjectType(TObjectType* value) { AssignRef(FObjectType, value); }

TAttributeChain::TAttributeChain(TAttribute* attribute, TAttributeChain* prev, int32_t index)
    : Attribute(attribute), Index(index), Prev(prev) {
  if (prev) prev->Next = this;
}

TAttributeChain::~TAttributeChain() {
  TAttributeChain* prev = Prev;
  TAttributeChain* next = Next;
  Prev = Next = nullptr;
  if (prev) {
    // Cutting the neighbour's pointer back to this link keeps its destructor from deleting this
    // link again; the deletion then runs outwards in both directions.
    prev->Next = nullptr;
    delete prev;
  }
  if (next) {
    next->Prev = nullptr;
    delete next;
  }
}

TAttributeChain* TAttributeChain::First() {
  TAttributeChain* c = this;
  while (c->Prev) c = c->Prev;
  return c;
}

TAttributeChain* TAttributeChain::Last() {
  TAttributeChain* c = this;
  while (c->Next) c = c->Next;
  return c;
}

std::string TAttributeChain::AsString() const {
  std::string text;
  for (const TAttributeChain* c = this; c; c = c->Next) {
    // An indexed link prints only its index, not its attribute's name: links ADDRESS, LINES,
    // ELEMENT with index 2 and TEXT give "ADDRESS.LINES[2].TEXT".
    if (c->Index >= 0)
      text += "[" + IntToStr(c->Index) + "]";
    else
      text += (text.empty() ? "" : ".") + c->Attribute->GetName();
  }
  return text;
}

TAttribute* TObjectType::AddAttribute(std::unique_ptr<TAttribute> attribute) {
  // Taken before the move below empties the unique_ptr.
  TAttribute* a = attribute.get();
  a->Owner = this;
  Attributes.Add(std::move(attribute));
  return a;
}

std::unique_ptr<TAttributeChain> TObjectType::FindAttributeChain(const std::string& path) const {
  // Owns the innermost link while the chain grows (and through it all).
  std::unique_ptr<TAttributeChain> chain;
  const TObjectType* type = this;
  std::string rest = AnsiUpperCase(path);
  for (;;) {
    size_t start = 0;
    while (start < rest.size() && static_cast<unsigned char>(rest[start]) < 33) ++start;
    rest.erase(0, start);
    size_t dotPos = rest.find('.');
    size_t bracketPos = rest.find('[');
    // Both flags describe the text before this part is cut off; the checks at the end of the pass
    // depend on that.
    bool hadDot = dotPos != std::string::npos;
    bool hadBracket = bracketPos != std::string::npos;
    int32_t index = -1;
    std::string part;
    if (!rest.empty() && rest[0] == '[') {
      size_t close = rest.find(']');
      if (close == std::string::npos) return nullptr;
      // -1 is the mark of a link without an index, and elements count from 0.
      if (!TryStrToInt(std::string_view(rest).substr(1, close - 1), index) || index < 0) return nullptr;
      // An index is a step of its own, to an attribute named ELEMENT of the collection's type.
      // "LINES[2].TEXT" thus yields three links: LINES, ELEMENT with index 2, and TEXT.
      part = "ELEMENT";
      rest.erase(0, close + 1);
      if (!rest.empty() && rest[0] == '.') rest.erase(0, 1);
    } else if (!hadDot || (hadBracket && bracketPos < dotPos)) {
      if (hadBracket) {
        part = rest.substr(0, bracketPos);
        rest.erase(0, bracketPos);
      } else {
        part = std::move(rest);
        rest.clear();
      }
    } else {
      part = rest.substr(0, dotPos);
      rest.erase(0, dotPos + 1);
    }

    TAttribute* found = nullptr;
    if (type)
      for (int32_t i = 0; i < type->AttributeCount() && !found; ++i)
        if (AnsiUpperCase(type->GetAttribute(i)->GetName()) == part) found = type->GetAttribute(i);
    // An early return frees the links built so far through `chain`.
    if (!found) return nullptr;
    auto* link = new TAttributeChain(found, chain.release(), index);
    chain.reset(link);
    if (hadDot && !HasStructure(found->DataType)) return nullptr;
    type = found->ObjectType();
    // After "A." the loop runs once more with an empty part, which normally matches no attribute,
    // so a trailing dot fails the lookup.
    if (!(hadDot || (hadBracket && !rest.empty()))) break;
  }
  // Ownership passes from the innermost link to the outermost; either one frees the whole chain.
  return std::unique_ptr<TAttributeChain>(chain.release()->First());
}

TAttribute* TObjectType::FindAttribute(const std::string& path) const {
  std::unique_ptr<TAttributeChain> chain = FindAttributeChain(path);
  return chain ? chain->Last()->Attribute : nullptr;
}

TAttribute* TObjectType::AttributeByName(const std::string& path) const {
  // Goes through the virtual FindAttribute, so an override applies here but not to
  // AttributeChainByName.
  TAttribute* a = FindAttribute(path);
  if (!a) RaiseAttributeNotFound(path);
  return a;
}

std::unique_ptr<TAttributeChain> TObjectType::AttributeChainByName(const std::string& path) const {
  std::unique_ptr<TAttributeChain> chain = FindAttributeChain(path);
  if (!chain) RaiseAttributeNotFound(path);
  return chain;
}

TDBObject::~TDBObject() { ReleaseRef(FObjectType); }

void TDBObject::SetObjectType(TObjectType* value) { AssignRef(FObjectType, value); }

void TDBObject::GetAttributeInfo(const std::string&, void*& buffer, uint16_t&, bool& isNull,
                                 bool& noValue) {
  buffer = nullptr;
  isNull = true;
  noValue = true;
}

void TDBObject::SetAttributeValue(const std::string&, const void*, uint16_t) {}

bool TDBObject::GetAttrIsNull(const std::string&) { return true; }

}  // namespace kx
