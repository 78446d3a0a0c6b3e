// Test helpers for data objects: a data object that keeps one row in
// memory (the record operations of a bare TData are abstract), field list
// builders and record buffers that free themselves.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "memdata/Data.h"

namespace kx::testing {

// Holds one current row; the record operations copy whole buffers.  Opening
// counts InternalOpen and InternalClose calls and can fail on demand.
class TOneRowData : public TData {
 public:
  ~TOneRowData() override {
    Close();
    std::free(FRow);
  }

  void GetRecord(void* recBuf) override { std::memcpy(recBuf, Row(), RecordSize); }
  void GetNextRecord(void* recBuf) override { GetRecord(recBuf); }
  void GetPriorRecord(void* recBuf) override { GetRecord(recBuf); }
  void PutRecord(void* recBuf) override { std::memcpy(Row(), recBuf, RecordSize); }
  void AppendRecord(void* recBuf) override {
    PutRecord(recBuf);
    ++Appended;
  }
  void InsertRecord(void* recBuf) override { PutRecord(recBuf); }
  void UpdateRecord(void* recBuf) override { PutRecord(recBuf); }
  void DeleteRecord() override {}

  void* Row() {
    if (!FRow) FRow = std::calloc(1, static_cast<size_t>(RecordSize) + 1);
    return FRow;
  }

  int Opens = 0, Closes = 0, Appended = 0;
  bool FailOpen = false;
  std::vector<std::string>* CloseLog = nullptr;
  std::string Tag;

  using TData::InitData;
  using TData::MakeFieldNamesUnique;

 protected:
  void InternalOpen(bool) override {
    ++Opens;
    if (FailOpen) throw Exception("open failed");
  }
  void InternalClose() override {
    ++Closes;
    if (CloseLog) CloseLog->push_back(Tag);
  }

 private:
  void* FRow = nullptr;
};

// Appends a data field with the buffer size of its type and length.
inline TFieldDesc* AddField(TData& data, const std::string& name, uint16_t dataType,
                            uint16_t length = 0, TFieldDescKind kind = fdkData) {
  std::unique_ptr<TFieldDesc> f = data.CreateFieldDesc();
  f->Name = name;
  f->ActualName = name;
  f->SetDataType(dataType);
  f->Length = length;
  f->Size = data.GetBufferSize(dataType, length);
  f->FieldNo = static_cast<uint16_t>(data.Fields->Count() + 1);
  f->FieldDescKind = kind;
  TFieldDesc* result = f.get();
  data.Fields->Add(std::move(f));
  return result;
}

// Lays the record out from the fields added by hand.
inline void LayOut(TData& data) {
  data.AutoInitFields = false;
  data.InitFields();
}

// A record buffer freed with its owner.
struct TRecBuf {
  explicit TRecBuf(const TData& data) : Buf(data.AllocRecBuf()) {}
  ~TRecBuf() { TData::FreeRecBuf(Buf); }
  TRecBuf(const TRecBuf&) = delete;
  TRecBuf& operator=(const TRecBuf&) = delete;
  uint8_t* Bytes() const { return static_cast<uint8_t*>(Buf); }
  void* Buf;
};

// A record buffer as a caller starts one: every data field null and the
// complex values made (blobs too when withBlobs).  Releasing what it holds
// is the test's part.
struct TNewRec : TRecBuf {
  TNewRec(TData& data, bool withBlobs) : TRecBuf(data) {
    data.InitRecord(Buf);
    data.CreateComplexFields(Buf, withBlobs);
  }
};

}  // namespace kx::testing
