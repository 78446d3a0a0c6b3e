// LOB bodies between Python values and blob contents, in one pass over the
// data each way.
//
// A str goes into a blob as UTF-16 in host order (the blob becomes a
// UTF-16 blob), written straight from the str's own storage into the
// blob's pieces; a UTF-16 blob's content becomes a str straight from the
// pieces, without a contiguous copy first.  Text that a server sends as
// UTF-16 thus reaches the str in one conversion, and a str reaches the
// server's UTF-16 in one (the byte swap to the wire's order is part of the
// copy into the packets).  Bytes go into a blob in one copy, or into an
// Oracle LOB parameter without one: the LOB borrows the bytes' own storage
// for the length of the call (TBorrowedBody), and so does a str.
//
// Every routine runs on a thread holding the interpreter lock and raises
// EPythonError (a Python exception set) or the blob's own exceptions; the
// blob belongs to the caller for the duration.
#pragma once

#include <memory>
#include <vector>

#include "oracle/call/OraLob.h"
#include "python/Python_Classes.h"

namespace kx::python {

// The storage of one bytes-like value or str lent to a LOB: the buffer
// export pins a bytes-like value (a bytearray cannot change its size, a
// memoryview cannot be released), a reference keeps a str (whose storage
// never changes), until this goes, which first makes the LOB forget the
// body.  Made and dropped with the interpreter lock held.
class TBorrowedBody {
 public:
  // Exports `data`'s buffer (contiguous bytes, else the interpreter's
  // BufferError) and lends it to `lob`, which takes it as its 8-bit body.
  TBorrowedBody(TOraLob& lob, PyObject* data);
  // Lends a ready str without surrogates, `units` UTF-16 units long, to
  // `lob`, which takes its UTF-16 as its body.
  TBorrowedBody(TOraLob& lob, PyObject* text, size_t units);
  ~TBorrowedBody();
  TBorrowedBody(const TBorrowedBody&) = delete;
  TBorrowedBody& operator=(const TBorrowedBody&) = delete;

 private:
  Py_buffer FView{};
  // The str lent, when it is one (a reference of its own).
  PyObject* FText = nullptr;
  TSharedRef<TOraLob> FLob;
};
using TBorrowedBodies = std::vector<std::unique_ptr<TBorrowedBody>>;

// The str of a UTF-16 blob's content, read from the server first when the
// body has not been read yet (a new reference).  A surrogate pair split
// over two pieces is one character; an unpaired surrogate is left out, as
// the 8-bit text of the same content leaves it out.
PyObject* StrOfUtf16Blob(TBlob& blob);

// Replaces the blob's content with the str's text as UTF-16 in host order
// and makes the blob a UTF-16 blob.  A str with an unpaired surrogate
// raises the interpreter's UnicodeEncodeError and leaves the blob empty.
// With `borrowed`, an Oracle LOB borrows the str's storage instead (its
// writes make their UTF-16 from it), as WriteBytesToBlob lends bytes.
void WriteStrToBlob(TBlob& blob, PyObject* text, TBorrowedBodies* borrowed = nullptr);

// Replaces the blob's content with a bytes-like object's bytes and makes
// the blob an 8-bit one.  With `borrowed`, an Oracle LOB borrows the bytes
// instead of copying them, and the lending joins `borrowed`, which the
// caller keeps until the LOB has been written.
void WriteBytesToBlob(TBlob& blob, PyObject* data, TBorrowedBodies* borrowed = nullptr);

}  // namespace kx::python
