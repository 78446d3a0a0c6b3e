// Test helpers of the Oracle client interface: the stand-in client
// libraries (tests/oracle/call/standin), environment variables set for one
// test, and a list of homes whose default home loads a stand-in.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "NotLinkedText.h"
#include "ScopedEnv.h"
#include "core/KxExceptions.h"
#include "oracle/call/OraHome.h"

namespace oracall_test {

inline std::string Decimal(int64_t value) {
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof(text), value);
  (void)ec;
  return std::string(text, end);
}

// Expects f to raise an exception with exactly that message; with
// `plain`, one without an error code (not an EKxError).
template <class F>
void ExpectMessage(F f, const std::string& message, const std::string& label, bool plain = false) {
  try {
    f();
    ADD_FAILURE() << label << ": no exception";
  } catch (const kx::EKxError& e) {
    if (plain) ADD_FAILURE() << label << ": an error with a code: " << e.Message();
    EXPECT_EQ(e.Message(), message) << label;
  } catch (const kx::Exception& e) {
    EXPECT_EQ(e.Message(), message) << label;
  }
}

// The stand-in built to look like a client of that version (800, 817, 1020
// or 1900).
inline std::string StandInPath(int version) {
  switch (version) {
    case 800:
      return KX_STANDIN_800;
    case 817:
      return KX_STANDIN_817;
    case 1020:
      return KX_STANDIN_1020;
    case 1900:
      return KX_STANDIN_1900;
    default:
      ADD_FAILURE() << "no stand-in for version " << version;
      return std::string();
  }
}

using kx::test::TScopedEnv;

// The controls of one stand-in, looked up in the loaded library (the same
// library a home loads from the same path).  Construction resets it.
class TStandIn {
 public:
  explicit TStandIn(int version) : FPath(StandInPath(version)) {
    FLibrary = dlopen(FPath.c_str(), RTLD_LAZY);
    if (!FLibrary) {
      ADD_FAILURE() << "cannot load " << FPath << ": " << dlerror();
      return;
    }
    Reset();
  }
  // The library stays loaded, as a home leaves it.
  TStandIn(const TStandIn&) = delete;
  TStandIn& operator=(const TStandIn&) = delete;

  const std::string& Path() const { return FPath; }
  void* Symbol(const char* name) const { return FLibrary ? dlsym(FLibrary, name) : nullptr; }

  void Reset() { Call<void (*)()>("StandInReset"); }
  void SetClientVersion(int32_t major, int32_t minor, int32_t update, int32_t patch, int32_t port) {
    Call<void (*)(int32_t, int32_t, int32_t, int32_t, int32_t)>("StandInSetClientVersion", major, minor, update,
                                                                  patch, port);
  }
  void FailNext(const char* function, int32_t status, int32_t code = 0, const char* text = "") {
    Call<void (*)(const char*, int32_t, int32_t, const char*)>("StandInFailNext", function, status, code, text);
  }
  void SetError(void* errorHandle, int32_t code, const char* text) {
    Call<void (*)(void*, int32_t, const char*)>("StandInSetError", errorHandle, code, text);
  }
  int32_t LiveHandles(uint32_t type = 0) { return Call<int32_t (*)(uint32_t)>("StandInLiveHandles", type); }
  std::string Log() {
    auto log = reinterpret_cast<size_t (*)(char*, size_t)>(Symbol("StandInLog"));
    if (!log) return std::string();
    std::string text(log(nullptr, 0) + 1, '\0');
    text.resize(log(text.data(), text.size()));
    return text;
  }
  // The log lines that begin with `prefix`.
  std::vector<std::string> LogLines(const std::string& prefix = {}) {
    std::vector<std::string> lines;
    const std::string text = Log();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(std::move(line));
      start = end + 1;
    }
    return lines;
  }

 private:
  template <class F, class... A>
  std::invoke_result_t<F, A...> Call(const char* name, A... args) {
    auto f = reinterpret_cast<F>(Symbol(name));
    if (!f) {
      ADD_FAILURE() << name << " not found in " << FPath;
      return std::invoke_result_t<F, A...>();
    }
    return f(args...);
  }

  std::string FPath;
  void* FLibrary = nullptr;
};

// A list of homes read from an environment where OCIDLL names a stand-in
// and no other client variable is set.
struct TStandInHomes {
  explicit TStandInHomes(int version)
      : StandIn(version),
        Env({{"OCIDLL", StandIn.Path().c_str()},
             {"ORACLE_HOME", nullptr},
             {"ORACLE_BASE", nullptr},
             {"TNS_ADMIN", nullptr},
             {"NLS_LANG", nullptr}}),
        Homes(std::make_unique<kx::TOracleHomes>()) {}

  // The default home, loaded.
  kx::TOracleHome* LoadedHome() {
    kx::TOracleHome* home = Homes->GetDefaultHome();
    home->LoadOCI();
    return home;
  }

  TStandIn StandIn;
  TScopedEnv Env;
  std::unique_ptr<kx::TOracleHomes> Homes;
};

// A directory of its own under the temporary directory, removed at the end.
class TTempDir {
 public:
  TTempDir() {
    static int counter = 0;
    FPath = std::filesystem::temp_directory_path() / ("oracall_test_" + Decimal(getpid()) + "_" + Decimal(++counter));
    std::filesystem::create_directories(FPath);
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::string Str() const { return FPath.string(); }

 private:
  std::filesystem::path FPath;
};

}  // namespace oracall_test
