// The connect-text keys of the Python connection.
//
// TPythonConnectionStringBuilder registers the keys only the Python
// connection understands (DisablePooling, PoolId, Autocommit, TimeKind);
// TPythonOracleConnectionStringBuilder adds DSN (with its aliases "Data
// Source" and "Server") and chains the engine's Oracle builder for every
// other Oracle key.  Both are made with the connection's property reader and
// writer, so every key ends as a property code of the Python connection
// (50002 to 50004) or of its engine connection.  A builder is used by the
// thread that holds the interpreter lock.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/KxConnectionString.h"

namespace kx::python {

// Property codes that the Python connection keeps itself.
inline constexpr int32_t prpPyAutocommit = 50002;
inline constexpr int32_t prpPyDisablePooling = 50003;
inline constexpr int32_t prpPyPoolId = 50004;

class TPythonConnectionStringBuilder : public TKxConnectionStringBuilder {
  KX_DECLARE_CLASS(TPythonConnectionStringBuilder, TKxConnectionStringBuilder)
 public:
  using TKxConnectionStringBuilder::TKxConnectionStringBuilder;
  // The connection asks this before letting `autocommit` be written.
  virtual bool SupportsAutocommit() const { return true; }

 protected:
  void InitParams() override;
  // A name no builder knows is dropped when its value is empty and it is
  // one of DSN, HOST, PORT, USER, PASSWORD, DATABASE (ASCII case ignored).
  bool IsUnknownParamAllowed(const std::string& name, const std::string& value) override;
};

class TPythonOracleConnectionStringBuilder : public TPythonConnectionStringBuilder {
  KX_DECLARE_CLASS(TPythonOracleConnectionStringBuilder, TPythonConnectionStringBuilder)
 public:
  TPythonOracleConnectionStringBuilder(TGetConnectionStringParamMethod getter,
                                       TSetConnectionStringParamMethod setter);

 protected:
  void InitParams() override;
};

// A connect text as the connection shows it (`connectstring`, repr): its
// items in text order as name=value, each value quoted as the writer quotes
// it, the values of password keys left out (the key stays, as "Password=").
// A text that does not parse shows as empty: it is never shown raw, since it
// may hold a password.
std::string DisplayConnectText(TConnectionStringBuilder& builder, std::string_view text);

// The keys of the text that count only in direct mode (Host, Port, SID,
// Service Name) given with a value, by the names the text uses, joined by
// ", "; empty when there are none or the text does not parse.  Without
// Direct=True the builder drops them, so a failed connect names them.
std::string DirectOnlyKeysGiven(TConnectionStringBuilder& builder, std::string_view text);

// One keyword argument of `connect` as a connect-text item: the name as
// given, "=", the value quoted as the writer quotes it, so that a value
// holding ';' or '=' stays one value.  A name that could not be read back
// as the same single name raises EPythonModuleError (ProgrammingError).
std::string KeywordItem(std::string_view name, std::string_view value);

}  // namespace kx::python
