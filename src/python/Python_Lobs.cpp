#include "python/Python_Lobs.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/KxUtf.h"
#include "memdata/Blob.h"
#include "oracle/call/OraLob.h"
#include "python/Python_Error.h"

namespace kx::python {

namespace {

// The largest piece of a value written here: whole LOB writes, so that only
// the value's last write is short.  A value goes into as few pieces as
// that allows, most into one: an allocation of the value's size, which the
// allocator keeps for the next value of that size instead of handing out
// fresh pages for each of many small pieces.
constexpr size_t kLargestPieceBytes =
    static_cast<size_t>((INT32_MAX - 4096) / LobWritePieceSize) * static_cast<size_t>(LobWritePieceSize);

bool IsSurrogate(uint32_t c) { return c - 0xD800u < 0x800u; }

void ReadyStr(PyObject* text) {
#if PY_VERSION_HEX < 0x030C0000
  if (PyUnicode_READY(text) < 0) throw EPythonError();
#else
  (void)text;
#endif
}

// The pieces a known number of units (UTF-16 units, or bytes) goes into:
// each one filled while it is loose, then appended with its Used set.
template <class Unit>
class TPieceSink {
 public:
  TPieceSink(TBlob& blob, size_t units) : FBlob(blob), FLeft(units) {}
  ~TPieceSink() {
    if (FPiece) FBlob.FreePiece(FPiece);
  }
  TPieceSink(const TPieceSink&) = delete;
  TPieceSink& operator=(const TPieceSink&) = delete;

  // Room for units in the current piece, a new one when it is full; at
  // least one unit while units are left.
  Unit* Room(size_t& room) {
    if (!FPiece || FUsed == FCapacity) {
      Flush();
      FCapacity = std::min(FLeft, kLargestPieceBytes / sizeof(Unit));
      FPiece = TBlob::AllocPiece(static_cast<int32_t>(FCapacity * sizeof(Unit)));
      FUsed = 0;
    }
    room = std::min(FCapacity - FUsed, FLeft);
    return reinterpret_cast<Unit*>(PieceData(FPiece)) + FUsed;
  }
  void Put(size_t units) {
    FUsed += units;
    FLeft -= units;
  }
  void PutUnit(Unit unit) {
    size_t room = 0;
    *Room(room) = unit;
    Put(1);
  }
  void Flush() {
    if (!FPiece) return;
    FPiece->Used = static_cast<int32_t>(FUsed * sizeof(Unit));
    PPieceHeader piece = std::exchange(FPiece, nullptr);
    FBlob.AppendPiece(piece);
  }

 private:
  TBlob& FBlob;
  size_t FLeft;
  PPieceHeader FPiece = nullptr;
  size_t FCapacity = 0;
  size_t FUsed = 0;
};

// The characters of UTF-16 text held in several spans: a surrogate pair
// split over two spans is one character, an unpaired surrogate none.
template <class Emit>
void ForEachCodePoint(std::span<const std::span<const char16_t>> spans, Emit emit) {
  uint32_t high = 0;
  for (const auto& span : spans) {
    for (const char16_t unit : span) {
      const uint32_t c = unit;
      if (high) {
        const uint32_t first = std::exchange(high, 0);
        if (c - 0xDC00u < 0x400u) {
          emit(0x10000 + ((first - 0xD800) << 10) + (c - 0xDC00));
          continue;
        }
      }
      if (c - 0xD800u < 0x400u)
        high = c;
      else if (!IsSurrogate(c))
        emit(c);
    }
  }
}

// The str of UTF-16 text with surrogates, from its spans.
PyObject* StrOfSurrogateSpans(std::span<const std::span<const char16_t>> spans) {
  Py_ssize_t length = 0;
  uint32_t highest = 0;
  ForEachCodePoint(spans, [&](uint32_t c) {
    ++length;
    highest = std::max(highest, c);
  });
  PyObject* text = CheckPy(PyUnicode_New(length, highest));
  const int kind = PyUnicode_KIND(text);
  void* data = PyUnicode_DATA(text);
  Py_ssize_t at = 0;
  ForEachCodePoint(spans, [&](uint32_t c) { PyUnicode_WRITE(kind, data, at++, c); });
  return text;
}

}  // namespace

PyObject* StrOfUtf16Blob(TBlob& blob) {
  blob.CheckValid();
  blob.CheckValue();
  std::vector<std::span<const char16_t>> spans;
  bool whole = true;
  for (PPieceHeader piece = blob.FirstPiece(); piece; piece = piece->Next) {
    if (piece->Used <= 0) continue;
    // Piece data follows a pointer-aligned header: aligned for char16_t.
    spans.emplace_back(reinterpret_cast<const char16_t*>(PieceData(piece)), static_cast<size_t>(piece->Used) / 2);
    whole = whole && piece->Used % 2 == 0;
  }
  if (!whole) {
    // A unit split over two pieces: the text from one contiguous copy.
    const uint32_t size = blob.GetSize();
    std::u16string units(size / 2, u'\0');
    if (!units.empty()) blob.Read(0, static_cast<uint32_t>(units.size() * 2), units.data());
    const std::span<const char16_t> one(units.data(), units.size());
    return StrOfSurrogateSpans(std::span<const std::span<const char16_t>>(&one, 1));
  }
  // One pass for the largest unit and any surrogate, one to fill the str.
  uint32_t any = 0;
  bool surrogates = false;
  size_t length = 0;
  for (const auto& span : spans) {
    any |= Utf16UnitsSummary(span.data(), span.size(), surrogates);
    length += span.size();
  }
  if (surrogates) return StrOfSurrogateSpans(spans);
  const uint32_t highest = any < 0x80 ? 0x7F : any < 0x100 ? 0xFF : 0xFFFF;
  PyObject* text = CheckPy(PyUnicode_New(static_cast<Py_ssize_t>(length), highest));
  if (highest <= 0xFF) {
    Py_UCS1* out = PyUnicode_1BYTE_DATA(text);
    for (const auto& span : spans) {
      NarrowUtf16Units(span.data(), out, span.size());
      out += span.size();
    }
  } else {
    Py_UCS2* out = PyUnicode_2BYTE_DATA(text);
    for (const auto& span : spans) {
      std::memcpy(out, span.data(), span.size() * 2);
      out += span.size();
    }
  }
  return text;
}

void WriteStrToBlob(TBlob& blob, PyObject* text, TBorrowedBodies* borrowed) {
  ReadyStr(text);
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  // UTF-16 units: one per character, two past the BMP.
  size_t units = static_cast<size_t>(length);
  if (kind != PyUnicode_1BYTE_KIND) {
    bool surrogates = false;
    if (kind == PyUnicode_2BYTE_KIND) {
      Utf16UnitsSummary(static_cast<const char16_t*>(data), static_cast<size_t>(length), surrogates);
    } else {
      // Eight characters a step, without branches: the compiler takes them
      // in vector registers.
      const auto* chars = static_cast<const Py_UCS4*>(data);
      const auto count = static_cast<size_t>(length);
      uint32_t anySurrogate = 0;
      size_t i = 0;
      for (; i + 8 <= count; i += 8) {
        uint32_t pairs = 0;
        for (size_t k = 0; k < 8; ++k) {
          anySurrogate |= static_cast<uint32_t>(IsSurrogate(chars[i + k]));
          pairs += chars[i + k] >= 0x10000;
        }
        units += pairs;
      }
      for (; i < count; ++i) {
        anySurrogate |= static_cast<uint32_t>(IsSurrogate(chars[i]));
        units += chars[i] >= 0x10000;
      }
      surrogates = anySurrogate != 0;
    }
    if (surrogates) {
      // The interpreter's own error for text that has no UTF encoding.
      if (!PyUnicode_AsUTF8AndSize(text, nullptr)) throw EPythonError();
      PyErr_SetString(PyExc_UnicodeError, "surrogates not allowed");
      throw EPythonError();
    }
  }
  if (units > UINT32_MAX / 2) throw Exception("the text is too long for a LOB");
  if (auto* lob = borrowed ? dynamic_cast<TOraLob*>(&blob) : nullptr) {
    borrowed->push_back(std::make_unique<TBorrowedBody>(*lob, text, units));
    return;
  }
  blob.Clear();
  blob.SetIsUnicode(true);
  // Marks the value present (also when empty), as a write of it does.
  blob.Write(0, 0, nullptr);
  TPieceSink<char16_t> pieces(blob, units);
  switch (kind) {
    case PyUnicode_1BYTE_KIND: {
      const auto* chars = static_cast<const Py_UCS1*>(data);
      for (size_t done = 0; done < units;) {
        size_t room = 0;
        char16_t* out = pieces.Room(room);
        WidenToUtf16Units(chars + done, out, room);
        pieces.Put(room);
        done += room;
      }
      break;
    }
    case PyUnicode_2BYTE_KIND: {
      const auto* chars = static_cast<const Py_UCS2*>(data);
      for (size_t done = 0; done < units;) {
        size_t room = 0;
        char16_t* out = pieces.Room(room);
        std::memcpy(out, chars + done, room * 2);
        pieces.Put(room);
        done += room;
      }
      break;
    }
    default: {
      const auto* chars = static_cast<const Py_UCS4*>(data);
      for (Py_ssize_t i = 0; i < length; ++i) {
        const uint32_t c = chars[i];
        if (c < 0x10000) {
          pieces.PutUnit(static_cast<char16_t>(c));
        } else {
          pieces.PutUnit(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
          pieces.PutUnit(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
      }
      break;
    }
  }
  pieces.Flush();
}

TBorrowedBody::TBorrowedBody(TOraLob& lob, PyObject* data) {
  CheckPy(PyObject_GetBuffer(data, &FView, PyBUF_SIMPLE));
  try {
    if (static_cast<size_t>(FView.len) > UINT32_MAX) throw Exception("the value is too long for a LOB");
    lob.Clear();
    lob.SetIsUnicode(false);
    lob.BorrowBody({static_cast<const uint8_t*>(FView.buf), static_cast<size_t>(FView.len)});
  } catch (...) {
    PyBuffer_Release(&FView);
    throw;
  }
  FLob = TSharedRef<TOraLob>::Share(&lob);
}

TBorrowedBody::TBorrowedBody(TOraLob& lob, PyObject* text, size_t units) {
  const auto width = static_cast<uint8_t>(PyUnicode_KIND(text));
  const auto length = static_cast<size_t>(PyUnicode_GET_LENGTH(text));
  lob.BorrowText({static_cast<const uint8_t*>(PyUnicode_DATA(text)), length * width}, width, units);
  Py_INCREF(text);
  FText = text;
  FLob = TSharedRef<TOraLob>::Share(&lob);
}

TBorrowedBody::~TBorrowedBody() {
  FLob->EndBorrowedBody();
  if (FText)
    Py_DECREF(FText);
  else
    PyBuffer_Release(&FView);
}

void WriteBytesToBlob(TBlob& blob, PyObject* data, TBorrowedBodies* borrowed) {
  if (auto* lob = borrowed ? dynamic_cast<TOraLob*>(&blob) : nullptr) {
    borrowed->push_back(std::make_unique<TBorrowedBody>(*lob, data));
    return;
  }
  Py_buffer view;
  CheckPy(PyObject_GetBuffer(data, &view, PyBUF_SIMPLE));
  try {
    if (static_cast<size_t>(view.len) > UINT32_MAX) throw Exception("the value is too long for a LOB");
    blob.Clear();
    // Bytes are 8-bit content, also in a CLOB that held text before.
    blob.SetIsUnicode(false);
    // Marks the value present, also when it is empty.
    blob.Write(0, 0, nullptr);
    const auto* bytes = static_cast<const uint8_t*>(view.buf);
    const auto length = static_cast<size_t>(view.len);
    TPieceSink<uint8_t> pieces(blob, length);
    for (size_t done = 0; done < length;) {
      size_t room = 0;
      uint8_t* out = pieces.Room(room);
      std::memcpy(out, bytes + done, room);
      pieces.Put(room);
      done += room;
    }
    pieces.Flush();
  } catch (...) {
    PyBuffer_Release(&view);
    throw;
  }
  PyBuffer_Release(&view);
}

}  // namespace kx::python
