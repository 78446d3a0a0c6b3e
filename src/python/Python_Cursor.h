// The `cursor` object: statements run on one connection, their parameters
// and their rows.
//
// The interpreter object holds the members Python reads directly
// (`description`, `arraysize`), a counted reference to its `connection`
// object, and owns its twin TPythonCursor.  The twin owns the Oracle record
// set that prepares, binds, executes and holds the whole result in memory
// (fetch-all), the description tuple, the input sizes and a list of the
// result's cursor-cell objects that the program holds.  While open the
// twin is listed in its connection's twin (TPythonConnection), which closes
// it before the engine connection goes; a cursor whose connection was
// closed answers "connection is closed" and never reaches the freed engine
// objects.
//
// The units: Python_Cursor.cpp (type, state machine, execute, close),
// Python_Bind.cpp (parameters), Python_Values.cpp (values to Python
// objects), Python_Description.cpp (the `description` type),
// Python_Fetch.cpp (fetching, scrolling, row counts).  Everything runs
// under the interpreter lock; a cursor is meant for one thread at a time.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/KxRecordSet.h"
#include "python/Python_Classes.h"
#include "python/Python_Lobs.h"

namespace kx {
class TFieldDesc;
class TParamDesc;
class TOraParamDesc;
class TOCIRecordSet;
class TOraCursor;
}  // namespace kx

namespace kx::python {

class TPythonConnection;
class TPythonCursor;

// Whether a described parameter of a procedure is a NUMBER argument (NUMBER,
// INTEGER, FLOAT and the other NUMBER subtypes), whatever engine type its
// description gave it.
bool IsProcNumberParam(const TParamDesc& param);

struct TPyCursorObject {
  PyObject_HEAD
  PyObject* Description;  // tuple of `description` objects or None; owned
  TPythonCursor* Twin;     // owned
  PyObject* Connection;    // the `connection` object; owned
  int32_t ArraySize;
  char Closed;
  // A call of the cursor is in progress (TCursorCall in Python_Cursor.cpp).
  char Busy;
  // A cursor cell's object: the twin whose open result lists it, under the
  // cell's engine cursor, until the object goes or the result closes; null
  // otherwise.
  TPythonCursor* CellOf;
  const TOraCursor* CellKey;
};

// The cursor states; the texts are what repr shows.
enum TCursorStateKind : uint8_t {
  csNew, csPrepared, csParametersSet, csExecuted, csFetching, csFetchedAll, csClosing, csClosed,
};
const char* CursorStateText(TCursorStateKind state);

// The operation classes CheckState knows.
enum TCursorOperation : uint8_t { coExecute, coFetch, coOther };

// One parameter value of one row, borrowed from the rows the binding
// holds (TBinding::Holders) or from the call's own arguments.
struct TRowValue {
  PyObject* Object = nullptr;
  uint8_t BindKind = 0;  // the binding's finer kind (Python_Bind.cpp)
  Py_ssize_t Size = 0;
};

// The parameters of one execute call: Rows rows of one value per command
// parameter, with the kind and size setinputsizes fixed.
struct TBinding {
  struct TEntry {
    TPythonType SizeKind = ptUnknown;
    uint8_t SizeBindKind = 0;
    Py_ssize_t InputSize = 0;
    std::vector<TRowValue> Values;
  };
  int32_t Rows = 1;
  // Rows of executemany: a refusal of a value names its row (counted from
  // 0, as the sequence's index).
  bool Many = false;
  std::vector<TEntry> Entries;
  // The rows as read, whose items the values borrow: the executemany
  // sequence and each row that is no tuple, copied into a tuple or list no
  // other code can change (a value's own code run while binding may change
  // the caller's lists and dicts); bytes copies of bytearray and
  // memoryview values.
  std::vector<TPyRef> Holders;
  // Cursor objects given as values of REF cursor parameters (borrowed
  // from the call's arguments), with the parameter's index.
  std::vector<std::pair<PyObject*, int32_t>> CursorTargets;
  // Bytes and str values whose storage LOB parameters borrow until the
  // call ends.
  TBorrowedBodies Borrowed;

  // Forgets the values and references of a call and keeps the room of its
  // value lists for the next one: a large executemany then writes into
  // memory already in use rather than into fresh pages each time.  Lists
  // past kKeptValues values (24 bytes each) are given back.
  static constexpr size_t kKeptValues = size_t{1} << 20;
  void KeepRoomOnly() {
    Rows = 1;
    Many = false;
    for (TEntry& entry : Entries) {
      entry.Values.clear();
      if (entry.Values.capacity() > kKeptValues) entry.Values.shrink_to_fit();
    }
    Holders.clear();
    CursorTargets.clear();
    Borrowed.clear();
  }
};

class TPythonCursor {
 public:
  // The twin of `object` (borrowed) on the connection's twin; joins the
  // connection's cursor list.
  TPythonCursor(PyObject* object, TPythonConnection& connection, std::string name);
  ~TPythonCursor();
  TPythonCursor(const TPythonCursor&) = delete;
  TPythonCursor& operator=(const TPythonCursor&) = delete;

  // ---- state (Python_Cursor.cpp) ----

  TCursorStateKind State() const { return FState; }
  // Raises the error of the operation class in the current state.
  void CheckState(TCursorOperation operation);
  // CheckState(coFetch), without its tests while rows of an execution are
  // being handed out and more are left: every execute and close first
  // drops the rows (ResetFetch), so the tests passed for these still hold.
  void CheckFetchState() {
    if (FState != csFetching || !FRowItem) CheckState(coFetch);
  }
  bool HasResultSet();
  // Leaves the connection's list and frees the engine objects; nothing when
  // closing or closed.
  void CloseCursor();
  // The connection closes: as CloseCursor, and later calls say that the
  // connection is closed.
  void ConnectionClosed();
  bool ConnectionGone() const { return FConnectionGone; }

  // ---- execution (Python_Cursor.cpp) ----

  // Runs one statement or procedure with the parameters (null: none);
  // `many` takes a sequence of parameter rows.  Answers the output values of
  // a procedure (new reference, None when it has no parameters), else null.
  PyObject* DoExecute(const std::string& sql, bool procedure, PyObject* params, bool many);
  void SetInputSizes(PyObject* sizes);
  // The description tuple (borrowed; null when the result has none).
  PyObject* Description() const { return FDescription.Get(); }

  // ---- parameters (Python_Bind.cpp) ----

  void BindParameters(TBinding& binding, PyObject* params, bool many);
  // Types every parameter and writes row `row`, or every row for -1.
  void WriteParameters(TBinding& binding, int32_t row);
  // The values of the parameters after a procedure call (new reference):
  // a cursor object the call was given for a REF cursor is that object,
  // opened on the cursor the call returned.
  PyObject* GetOutputParams(const TBinding& binding);

  // ---- values (Python_Values.cpp) ----

  // How one column of the open result becomes Python objects, settled
  // once per result: the data type after the type-cast rules, the scratch
  // room a value needs, whether the stored value is read in place (a
  // number or date-time with no conversion rule and no parent; text stored
  // as it is read), and where its null indicator sits when that word alone
  // tells null (-1: ask the record set).  Kind says how MakeRow makes the
  // value: a plain column (its null word known, nothing between the stored
  // value and the object) straight from the record at ValueOffset (heap
  // text: its length word at LengthOffset), any other through
  // FieldToPython.
  enum class TColumnKind : uint8_t { General, Int32, Int64, Float, OraDate, SQLTimeStamp, HeapText, Text, Interval };
  struct TFetchColumn {
    TFieldDesc* Field = nullptr;
    uint16_t DataType = 0;
    bool InPlace = false;
    bool TextInPlace = false;
    // A BINARY_FLOAT or BINARY_DOUBLE under a decimal.Decimal cast: the
    // Decimal of the double's exact value.
    bool ExactDecimal = false;
    // A NUMBER without precision: a whole value as int, any other as the
    // nearest float.
    bool IntegerOrFloat = false;
    // A number type under a str cast: the text of the exact value.
    bool NumberText = false;
    // A number type under an int cast: the exact int of a whole value.
    bool NumberInt = false;
    // A NUMBER read as its text (the Oracle 7.3 call style): the value the
    // OCI 8 style gives, NumberType (and the flags above) as its field
    // would have.
    bool NumberFromText = false;
    uint16_t NumberType = 0;
    // Such a NUMBER under a type cast to text (a length, or str for a
    // column's name): the converter the OCI 8 style's field makes its text
    // with from the NumberType value, with the rule the field was
    // described with and the lengths and scales of both sides; no
    // converter otherwise.
    struct TNumberTextCast {
      const TOnDemandConverter* Converter = nullptr;
      TFieldMapRule Rule;
      int32_t SourceLength = 0, SourceScale = 0, Length = 0, Scale = 0;
    } TextCast;
    TColumnKind Kind = TColumnKind::General;
    int32_t NullOffset = -1;
    int32_t ValueOffset = 0;
    int32_t LengthOffset = -1;
    size_t BufferSize = 0;
  };
  // The column plan of a field of the open result.
  TFetchColumn PlanColumn(TFieldDesc* field);
  // The plan of a NUMBER read as its text; false for any other field.
  bool PlanNumberText(TFetchColumn& column);
  PyObject* NumberTextToPython(const TFetchColumn& column, std::string text);
  // The text such a NUMBER's value gives under its type cast to text.
  PyObject* NumberTextCastToPython(const TFetchColumn& column, const std::string& text);
  // The Python object of one field of a record (new reference); raises
  // EPythonError when the interpreter cannot make it.
  PyObject* FieldToPython(const TFetchColumn& column, void* recBuf);
  // The same by the column's kind.
  PyObject* ColumnValue(const TFetchColumn& column, void* recBuf);
  // The Python object of a parameter's current value (new reference).
  PyObject* ParamToPython(TParamDesc& param);

  // A new cursor object on the same connection holding the rows of a REF
  // cursor (new reference).
  PyObject* CursorOfRefCursor(TOraCursor* cursor);
  // The cursor object of a cursor cell of the open result (new
  // reference): made on the cell's first read, the same object on every
  // later one while the program holds it (its rows were read into it).
  // Once that object went, its cursor closed with it: a read of the cell
  // then gives a cursor whose fetches say so.
  PyObject* CursorOfCell(TOraCursor* cursor);
  // The cell object `object` (listed under `key`) goes: the result lists
  // it no more.
  void ForgetCell(const TOraCursor* key, PyObject* object);
  // Takes a REF cursor's rows as this cursor's result; a REF cursor the
  // call left unopened leaves the cursor with no result, and its fetches
  // say so.
  void OpenRefCursor(TOraCursor* cursor);
  // Takes no result: fetches say that the cursor cell it stands for was
  // closed when the object first read from the cell was let go.
  void OpenLetGoCell();
  // Whether the call that returned the REF cursor opened it on the server.
  static bool RefCursorOpened(const TOraCursor* cursor);

  // ---- fetching (Python_Fetch.cpp) ----

  // One row (new reference) or None at the end.
  PyObject* FetchOne();
  // Up to `count` rows (every row for -1) as a new list.
  PyObject* FetchMany(int32_t count);
  int32_t GetRowCount();
  int32_t RowNumber() const { return FRowNumber; }
  // Moves the reading position; false when the target lies outside the
  // result.
  bool Scroll(int32_t value, bool absolute);
  // The item of row `target` of the open result, reached from the nearest
  // of the first, the current and the last row; null past the last row.
  PItemHeader ItemOfRow(size_t target) const;

  // ---- type casts ----

  void AddTypeCast(int32_t dbType, uint16_t dataType, int32_t length);
  void AddTypeCastForColumn(const std::string& column, uint16_t dataType, int32_t length);
  void ClearTypeCast();

  TPythonConnection* Connection() const { return FConnection; }
  TOCIRecordSet* RecordSet() const { return FRecordSet.get(); }
  PyObject* Object() const { return FObject; }

 private:
  void InitRecordSet();
  // `values`: the number of values a procedure call is given, -1 when not
  // a sequence of them.
  // Whether the statement kept its preparation from the run before.
  bool PrepareStatement(const std::string& sql, bool procedure, bool& implicitStarted, Py_ssize_t values);
  // Drops the query's kept preparation and description and prepares its
  // text anew.
  void PrepareQueryAgain();
  // Describes the procedure `name` so that its parameters take `values`
  // values: the overload whose parameter count is `values`, or whose
  // parameters after the first `values` are all IN with a default (these
  // are left out of the call).  The first description stays when none fits.
  void FitProcCall(const std::string& name, Py_ssize_t values);
  void ExecutePrepared(TBinding& binding);
  void BuildDescription();
  // OpenRefCursor, or OpenLetGoCell for `letGoCell`.
  void OpenGivenCursor(TOraCursor* cursor, bool letGoCell);
  void ResetFetch();
  // The tuple of a record's values (new reference; Python_Values.cpp).
  // `kept`: one of many rows the caller keeps (fetchmany, fetchall), not
  // one a loop drops before taking the next.
  PyObject* MakeRow(void* recBuf, bool kept);
  // The records of the result, first to last (built when the result opens).
  void CollectRecords();
  // The values of rows first to last of a DATE (dtDateTime) or timestamp
  // (dtSQLTimeStamp) parameter, each as WriteParamValue writes it: exact
  // datetimes (and nulls of a DATE) straight into their items, the others
  // through WriteParamValue.
  void WriteDateTimeColumn(TBinding& binding, TOraParamDesc& param, const TBinding::TEntry& entry, int32_t first,
                           int32_t last, int32_t arraySize, uint16_t target);
  // `row`: the value's row of executemany, named by a refusal; -1 for none.
  void WriteParamValue(TBinding& binding, TParamDesc& param, int32_t item, int32_t row, PyObject* object,
                       uint8_t bindKind, uint16_t dataType);
  // The connection's twin, else InterfaceError "connection is closed".
  TPythonConnection& LiveConnection();

  PyObject* FObject;
  TPythonConnection* FConnection;
  std::unique_ptr<TOCIRecordSet> FRecordSet;
  TPyRef FDescription;
  TPyRef FInputSizes;
  std::string FName;
  TCursorStateKind FState = csNew;
  std::string FSQL;
  bool FSQLIsProcedure = false;
  // FSQL is ALTER SESSION, which may change the session's settings.
  bool FSQLAltersSession = false;
  int32_t FRowCount = -1;
  bool FRowCountKnown = false;
  int32_t FRowNumber = 0;
  bool FConnectionGone = false;
  // The last execute failed: the cursor holds no result, and RowCount
  // counts what the failed call did.
  bool FExecuteFailed = false;
  // The statement's rows went to the cursors of its REF cursor parameters.
  bool FRowsHandedOut = false;
  // The cursor was given a REF cursor the call left unopened.
  bool FNeverOpened = false;
  // The cursor was given a cursor cell whose cursor closed with the object
  // its row gave first, which the program let go.
  bool FCellLetGo = false;
  // A type cast was added or cleared since the statement was prepared.
  bool FCastsChanged = false;
  uint32_t FPreparedCastsVersion = 0;
  // The rows of the open result (the record set's items): how many, and
  // the item of row FRowNumber (null past the last); the fields read into
  // row tuples.
  size_t FRecordCount = 0;
  PItemHeader FRowItem = nullptr;
  std::vector<TFieldDesc*> FFields;
  std::vector<TFetchColumn> FColumns;
  // The cursor objects of the open result's cursor cells that the program
  // holds, by the cell's engine cursor (borrowed: each leaves the list as
  // it goes, CursorDealloc); let go of with the result (DetachCells).  A
  // streamed result whose cells are dropped row by row keeps none.
  std::unordered_map<const TOraCursor*, PyObject*> FCellCursors;
  // Empties FCellCursors, the objects told that no result lists them.
  void DetachCells();
  // Scratch for single values read out of records; grows on demand and
  // holds only what the last read wrote into it.
  std::unique_ptr<uint8_t[]> FValueBuffer;
  size_t FValueBufferSize = 0;
  uint8_t* ValueBuffer(size_t room);
  // The room of the last call's parameter values (empty while a call uses
  // it).
  TBinding FSpareBinding;
};

extern PyTypeObject CursorType;
extern PyTypeObject DescriptionType;
void FillCursorType();
void FillDescriptionType();

// A new cursor object on the connection object (borrowed); `name` may be
// null or None.
PyObject* NewCursor(PyObject* connection, PyObject* name);

// Fills a new `description` object (made by calling its type) from a field.
void FillDescriptionItem(PyObject* item, TFieldDesc& field);
// A NUMBER column read as its text (the Oracle 7.3 call style's NUMBER
// field): described and converted as the other style's NUMBER field.
bool IsNumberTextField(const TFieldDesc& field);

}  // namespace kx::python
