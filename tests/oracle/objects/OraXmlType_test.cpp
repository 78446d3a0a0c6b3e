// XMLType values in every home against the test server: documents set from
// text and from a CLOB, bound in and out, fetched back, up to 5 MB; the
// operations that run on the server (extract, transform, exists, schema
// facts) where the home has them.
//
// Expected documents are the texts the test gave; extract and transform
// results are worked out by hand from the XPath 1.0 and XSLT 1.0 rules
// (child steps, positional predicates, attribute and text nodes; a result
// is the nodes' XML joined, with the namespace declarations an element
// uses, its text escaped).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OraObjectsTestSupport.h"
#include "core/KxExceptions.h"
#include "engine/KxProps.h"
#include "memdata/BlockManager.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraLob.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx::oraobjectstest {
namespace {

class TOraXmlTypeTest : public TOraObjectsServerTest {
 protected:
  TSharedRef<TOraXML> Document(const std::string& text) {
    auto xml = TOraXML::Create(SvcCtx(), nullptr);
    xml->SetAsString(text);
    return xml;
  }
  // The message of what action raises; empty when it raises nothing.
  template <class F>
  static std::string Raised(F action) {
    try {
      action();
    } catch (const Exception& e) {
      return e.Message();
    }
    return {};
  }
};

INSTANTIATE_TEST_SUITE_P(Homes, TOraXmlTypeTest, ::testing::Values(THome::Direct, THome::Client19, THome::Client92),
                         HomeName);

// 5 MB of elements: "<r>" + n x "<i>0123456789</i>" + "</r>".
std::string LargeDocument() {
  std::string text = "<r>";
  while (text.size() < 5u * 1024 * 1024) text += "<i>0123456789</i>";
  return text + "</r>";
}

TEST_P(TOraXmlTypeTest, DocumentsGoInAsTextOrClobAndComeBack) {
  const std::string table = Name("XT_DOCS");
  TryExec("DROP TABLE " + table);
  Exec("CREATE TABLE " + table + " (ID NUMBER, X SYS.XMLTYPE)");
  struct TCase {
    const char* Label;
    std::string Text;
    bool FromClob;
  };
  const std::string large = LargeDocument();
  // 4000 bytes are sent as a string, 4001 as a temporary CLOB: "<b>" and
  // "</b>" are 7 bytes of markup.  "gr\xc3\xbc\xc3\x9f" is "grüß" in UTF-8.
  const std::vector<TCase> cases = {
      {"small", "<a n=\"1\">x</a>", false},
      {"utf8", "<t>gr\xc3\xbc\xc3\x9f \xe2\x82\xac</t>", false},
      {"4000", "<b>" + std::string(3993, 'e') + "</b>", false},
      {"4001", "<b>" + std::string(3994, 'p') + "</b>", false},
      {"5 MB", large, false},
      {"clob small", "<c>from a CLOB</c>", true},
      {"clob 5 MB", large, true},
  };
  ASSERT_EQ(cases[2].Text.size(), 4000u);
  ASSERT_EQ(cases[3].Text.size(), 4001u);
  int32_t id = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    auto xml = TOraXML::Create(SvcCtx(), nullptr);
    if (c.FromClob) {
      TSharedRef<TOraLob> lob = TOraLob::Create(SvcCtx());
      lob->CreateTemporary(ltClob);
      lob->Write(0, static_cast<uint32_t>(c.Text.size()), c.Text.data());
      lob->WriteLob();
      xml->LoadFromClob(SvcCtx(), lob.Get());
      // The server made the document and its text was read back.
      EXPECT_TRUE(xml->GetAsString() == c.Text) << xml->GetAsString().size() << " bytes";
    } else {
      xml->SetAsString(c.Text);
    }
    auto insert = Command(Session(), "INSERT INTO " + table + " (ID, X) VALUES (:ID, :X)");
    Param(*insert, "ID", dtInt32, pdInput, nullptr).SetValue(TVariant(++id));
    Param(*insert, "X", dtXML, pdInput, xml.Get());
    insert->Execute();
  }
  TOCIRecordSet& set = Open("SELECT ID, X FROM " + table + " ORDER BY ID");
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Label);
    auto* value = dynamic_cast<TOraXML*>(set.GetFieldObject(set.FieldByName("X"), records[i]));
    ASSERT_NE(value, nullptr);
    const std::string text = value->GetAsString();
    EXPECT_EQ(text.size(), cases[i].Text.size());
    EXPECT_TRUE(text == cases[i].Text);
  }
}

TEST_P(TOraXmlTypeTest, OutBindsTakeTheServersDocument) {
  struct TCase {
    const char* Label;
    std::string In;
  };
  const std::vector<TCase> cases = {
      {"small", "<o k=\"v\">out</o>"},
      {"5 MB", LargeDocument()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TSharedRef<TOraXML> in = Document(c.In);
    auto out = TOraXML::Create(SvcCtx(), nullptr);
    auto block = Command(Session(), "BEGIN :O := :I; END;");
    Param(*block, "O", dtXML, pdOutput, out.Get());
    Param(*block, "I", dtXML, pdInput, in.Get());
    block->Execute();
    EXPECT_FALSE(out->GetIsNull());
    EXPECT_EQ(out->GetAsString().size(), c.In.size());
    EXPECT_TRUE(out->GetAsString() == c.In);
  }
  // A document the server makes, and a null one.
  auto made = TOraXML::Create(SvcCtx(), nullptr);
  auto block = Command(Session(), "BEGIN :O := XMLTYPE('<m>made</m>'); END;");
  Param(*block, "O", dtXML, pdOutput, made.Get());
  block->Execute();
  EXPECT_EQ(made->GetAsString(), "<m>made</m>");
  auto none = Document("<n/>");
  auto nullBlock = Command(Session(), "BEGIN :O := NULL; END;");
  Param(*nullBlock, "O", dtXML, pdOutput, none.Get());
  nullBlock->Execute();
  EXPECT_TRUE(none->GetIsNull());
  EXPECT_EQ(none->GetAsString(), "");
}

// The document the operations work on: two "a" elements (attributes n 1
// and 2), a namespaced element, an escaped ampersand.
constexpr const char* kOpsDocument =
    "<r xmlns:p=\"urn:p\"><a n=\"1\">x &amp; y</a><a n=\"2\"><b>t</b></a><p:c>pc</p:c></r>";

TEST_P(TOraXmlTypeTest, ExtractRunsOnTheServerInClientHomes) {
  struct TCase {
    const char* XPath;
    const char* Namespaces;
    const char* Expected;  // null: a null result
  };
  const TCase cases[] = {
      {"/r/a[2]/b", "", "<b>t</b>"},
      {"/r/a/@n", "", "12"},
      {"/r/a[1]/text()", "", "x &amp; y"},
      {"/r/a", "", "<a n=\"1\">x &amp; y</a><a n=\"2\"><b>t</b></a>"},
      // Another prefix for the same URI: the element keeps its own and
      // declares it.
      {"/r/q:c", "xmlns:q=\"urn:p\"", "<p:c xmlns:p=\"urn:p\">pc</p:c>"},
      {"/r/a[3]", "", nullptr},
      {"/r/z", "", nullptr},
  };
  TSharedRef<TOraXML> document = Document(kOpsDocument);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.XPath);
    auto target = TOraXML::Create(SvcCtx(), nullptr);
    if (IsDirectHome()) {
      EXPECT_TRUE(IsNotLinked(Raised([&] { document->Extract(target.Get(), c.XPath, c.Namespaces); }),
                              "OCIXMLTypeExtract"));
      continue;
    }
    document->Extract(target.Get(), c.XPath, c.Namespaces);
    if (c.Expected) {
      EXPECT_EQ(target->GetAsString(), c.Expected);
    } else {
      EXPECT_TRUE(target->GetIsNull());
    }
  }
  // A bad path is the server's error.
  if (!IsDirectHome()) {
    auto target = TOraXML::Create(SvcCtx(), nullptr);
    EXPECT_NE(Raised([&] { document->Extract(target.Get(), "/r//a", ""); }).find("ORA-31013"), std::string::npos);
  }
  // A null document gives a null result without asking anything.
  auto empty = TOraXML::Create(SvcCtx(), nullptr);
  auto target = Document("<left/>");
  empty->Extract(target.Get(), "/r", "");
  EXPECT_TRUE(target->GetIsNull());
}

TEST_P(TOraXmlTypeTest, TransformAndSchemaFactsRunOnTheServerInClientHomes) {
  TSharedRef<TOraXML> document = Document(kOpsDocument);
  TSharedRef<TOraXML> sheet = Document(
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/\"><list><xsl:for-each select=\"/r/a\"><n><xsl:value-of select=\"@n\"/></n>"
      "</xsl:for-each><first><xsl:value-of select=\"/r/a[1]\"/></first></list></xsl:template>"
      "</xsl:stylesheet>");
  auto target = TOraXML::Create(SvcCtx(), nullptr);
  std::string url = "left";
  std::string root;
  if (IsDirectHome()) {
    const std::pair<std::string, const char*> raised[] = {
        {Raised([&] { document->Transform(sheet.Get(), target.Get()); }), "OCIXMLTypeTransform"},
        {Raised([&] { document->IsSchemaBased(); }), "OCIXMLTypeIsSchemaBased"},
        {Raised([&] { document->Validate(""); }), "OCIXMLTypeValidate"},
        {Raised([&] { document->GetSchema(target.Get(), url, root); }), "OCIXMLTypeGetSchema"}};
    for (const auto& [message, entry] : raised) EXPECT_TRUE(IsNotLinked(message, entry));
    return;
  }
  document->Transform(sheet.Get(), target.Get());
  // The string value of the first "a" is its text, unescaped, then escaped
  // again in the output.
  EXPECT_EQ(target->GetAsString(), "<list><n>1</n><n>2</n><first>x &amp; y</first></list>");
  EXPECT_FALSE(document->IsSchemaBased());
  EXPECT_FALSE(document->Validate(""));
  document->GetSchema(target.Get(), url, root);
  EXPECT_EQ(url, "");
  EXPECT_EQ(root, "r");
  EXPECT_TRUE(target->GetIsNull());
}

// Exists is refused by the client versions 9.2.0.1 and from 10.1.0.2 on;
// direct mode (9.2) has no entry for it.
TEST_P(TOraXmlTypeTest, ExistsWhereTheClientVersionAllowsIt) {
  TSharedRef<TOraXML> document = Document(kOpsDocument);
  switch (GetParam()) {
    case THome::Direct:
      EXPECT_TRUE(IsNotLinked(Raised([&] { document->Exists("/r/a", ""); }), "OCIXMLTypeExists"));
      break;
    case THome::Client19:
      EXPECT_EQ(Raised([&] { document->Exists("/r/a", ""); }), "Function not supported");
      break;
    case THome::Client92:
      EXPECT_TRUE(document->Exists("/r/a[2]/b", ""));
      EXPECT_TRUE(document->Exists("/r/q:c", "xmlns:q=\"urn:p\""));
      EXPECT_FALSE(document->Exists("/r/a[3]", ""));
      break;
    default:  // the suite runs in the three homes above
      break;
  }
}

}  // namespace
}  // namespace kx::oraobjectstest
