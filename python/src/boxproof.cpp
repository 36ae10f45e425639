// ovrin.prove_box, ovrin.verify_box and ovrin.check_opening with their types: the location box
// proofs, a record that shows anyone a position to lie in a public box and shows nothing more,
// and the holder's secret, which stays in the library's memory.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovrin/boxproof/batches.hpp"
#include "ovrin/boxproof/boxproof.hpp"
#include "ovrin/boxproof/microdegrees.hpp"
#include "ovrin/boxproof/secret.hpp"
#include "ovrin/boxproof/verdict.hpp"
#include "ovrin/platform/secret_text.hpp"
#include "ovrin/report/report.hpp"
#include "python/src/binding.hpp"

namespace ovrin::python {
namespace {

using boxproof::Box;
using boxproof::ContextPolicy;
using boxproof::kLatLimit;
using boxproof::kLonLimit;
using boxproof::Secret;
namespace v2 = boxproof::v2;

// A record of either version, as ovrin.BoxRecord holds it: exactly one of the two is set.
struct Record {
  // `first` holds a version 1 record and `second` a version 2 record. The accessors test `second`
  // alone and dereference `first` otherwise, so a Record with neither set must not leave the
  // function that builds it.
  std::optional<boxproof::Record> first;
  std::optional<v2::Record> second;

  [[nodiscard]] int Version() const { return second ? 2 : 1; }
  [[nodiscard]] const std::array<std::uint8_t, 32>& PublicKey() const {
    return second ? second->publicKey : first->publicKey;
  }
  [[nodiscard]] const std::vector<std::uint8_t>& Context() const {
    return second ? second->context : first->context;
  }
  [[nodiscard]] const Box& GetBox() const { return second ? second->box : first->box; }
  // Equality, hashing and pickling of a BoxRecord all rest on this text, so a change in it changes
  // all three together.
  [[nodiscard]] std::string Serialize() const {
    return second ? second->Serialize() : first->Serialize();
  }
};

constexpr std::string_view kRecord = "ovrin.BoxRecord";
constexpr std::string_view kSecret = "ovrin.BoxSecret";

// ovrin.BoxError, made once with the module and never released.
PyObject* boxErrorType = nullptr;

// Raised in Python as ovrin.BoxError, whose `reason` is the reason's name.
class BoxFailure : public std::runtime_error {
 public:
  // The reason is copied into a string of its own, so the exception does not depend on how long
  // the caller's view stays valid.
  BoxFailure(std::string_view reason, const std::string& message)
      : std::runtime_error(message), reason_(reason) {}
  [[nodiscard]] std::string_view Reason() const { return reason_; }

 private:
  std::string reason_;
};

// "Sum: the latitude's bit commitments ...", after `what` when given.
[[noreturn]] void Raise(const boxproof::BoxError& error, std::string_view what = {}) {
  // The prefix goes into the message only, while the reason stays the bare name. With `what` as
  // "opening", a bad line reads "opening: Format: ...", and Python code can still test for reason
  // == "Format".
  std::string message = error.ToError().message;
  if (!what.empty()) message.insert(0, std::string(what) + ": ");
  throw BoxFailure(error.Name(), message);
}

// A new ovrin.BoxError with its reason, or null with the Python error set. The C API throughout,
// for the translator, which must not throw.
PyObject* NewBoxError(std::string_view reason, const char* message) {
  PyObject* instance = PyObject_CallFunction(boxErrorType, "s", message);
  if (instance == nullptr) return nullptr;
  PyObject* name =
      PyUnicode_FromStringAndSize(reason.data(), static_cast<Py_ssize_t>(reason.size()));
  // Setting the attribute takes a reference of its own, so ours is dropped on both paths. The
  // failure path uses XDECREF because `name` may be null there, and it also drops the half-made
  // instance.
  if (name == nullptr || PyObject_SetAttrString(instance, "reason", name) != 0) {
    Py_XDECREF(name);
    Py_DECREF(instance);
    return nullptr;
  }
  Py_DECREF(name);
  return instance;
}

// pybind11 runs this for an exception that leaves a bound function. Only BoxFailure is caught;
// another exception passes out of the rethrow, and pybind11 then offers it to the next translator.
void Translate(std::exception_ptr thrown) {
  try {
    if (thrown) std::rethrow_exception(std::move(thrown));
  } catch (const BoxFailure& failure) {
    PyObject* instance = NewBoxError(failure.Reason(), failure.what());
    if (instance == nullptr) return;  // the error of the call is set instead
    // The finished instance is set, not just the message, so that its `reason` attribute reaches
    // the Python handler. The error state takes its own reference, hence the release afterwards.
    PyErr_SetObject(boxErrorType, instance);
    Py_DECREF(instance);
  }
}

py::bytes Bytes(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

py::float_ DegreesOf(std::int64_t microdegrees) { return boxproof::Degrees(microdegrees); }

// One line of text, a str or bytes, with a line break at its end allowed (as a file's lines come).
std::string LineOf(py::handle object, std::string_view name) {
  // At most one line break is removed, and a "\r" only in front of a "\n": "x\r\n" gives "x",
  // "x\n\n" gives "x\n", and "x\r" stays. What remains is left for the parser to judge.
  std::string line = TextOrBytesOf(object, name);
  if (line.ends_with('\n')) {
    line.pop_back();
    if (line.ends_with('\r')) line.pop_back();
  }
  return line;
}

// Serves as the constructor, as from_json and as the reader of lines passed to the verifying
// functions, so all of them accept the same text. Raise does not return, so `parsed` holds a value
// after each test.
Record ParseRecord(py::handle line) {
  const std::string text = LineOf(line, "record");
  Record record;
  if (const auto version = boxproof::LineVersion(text); version && *version == 2) {
    auto parsed = v2::Record::Parse(text);
    if (!parsed) Raise(parsed.error());
    record.second = std::move(*parsed);
  } else {
    // Version 1's parser names every other version, and a line without one, as such.
    auto parsed = boxproof::Record::Parse(text);
    if (!parsed) Raise(parsed.error());
    record.first = std::move(*parsed);
  }
  return record;
}

// The verifier's policy: exactly `context`, the empty one by default, or any when asked for by
// name; never both.
ContextPolicy PolicyOf(py::handle context, bool anyContext, std::string_view function) {
  // A clash is an error because either choice could surprise the caller. Leaving out both
  // arguments is not the same as accepting any context: it demands the empty one, so a record
  // bound to "abc" is then refused.
  if (anyContext && !context.is_none()) {
    throw py::type_error(std::string(function) + "() takes context= or any_context=True, not both");
  }
  if (anyContext) return ContextPolicy::Any();
  if (context.is_none()) return ContextPolicy::Expect({});
  const std::string bytes = TextOrBytesOf(context, "context");
  return ContextPolicy::Expect({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// A verifier's nonce, at most 64 bytes.
std::vector<std::uint8_t> NonceOf(py::handle nonce) {
  const std::string bytes = TextOrBytesOf(nonce, "nonce");
  // Exactly kMaxNonce bytes still pass. check_opening calls this before it looks at the record or
  // the opening, so a nonce that is too long is reported first.
  if (bytes.size() > v2::kMaxNonce) {
    Raise(boxproof::BoxError{boxproof::Reason::OpenNonce, "the nonce is longer than 64 bytes"});
  }
  return {bytes.begin(), bytes.end()};
}

int FormatOf(std::int64_t format) {
  // Compared at the full 64 bits before narrowing. Cast to a 32-bit int first, 4294967298 would
  // turn into 2 and be accepted.
  if (format != 1 && format != 2) {
    throw LibraryError("format: " + std::to_string(format) + " is neither 1 nor 2");
  }
  return static_cast<int>(format);
}

// The witness of a version 2 record in the fields of a secret's opening.
boxproof::Opening WitnessOpening(const v2::Witness& witness) {
  // A Secret stores position and blindings in the version 1 Opening type whatever the version of
  // its record, so this copies the version 2 witness field by field into that form.
  boxproof::Opening opening;
  opening.lat = witness.position.lat;
  opening.lon = witness.position.lon;
  opening.latBlinding = witness.blindings.lat.Bytes();
  opening.lonBlinding = witness.blindings.lon.Bytes();
  return opening;
}

// A BoxRecord as it is, or a str or bytes line read as one.
py::object RecordObject(py::handle object) {
  // An instance is returned as the same object with one more reference, so verify_box() hands back
  // the caller's own record. Held is called just for its check that __init__ ran; its result is
  // not needed.
  if (py::isinstance<Record>(object)) {
    (void)Held<Record>(object, kRecord);
    return py::reinterpret_borrow<py::object>(object);
  }
  // Tested before parsing so that the TypeError names all three accepted types. TextOrBytesOf,
  // further down, knows nothing about BoxRecord.
  if (PyUnicode_Check(object.ptr()) == 0 && PyObject_CheckBuffer(object.ptr()) == 0) {
    throw py::type_error("record must be an ovrin.BoxRecord, str or bytes, not " +
                         TypeName(object));
  }
  return py::cast(ParseRecord(object));
}

// The length is not limited here. ProveBoxes tests it against kMaxContext itself, and ProveBox
// passes the bytes on to the prover as they are.
std::vector<std::uint8_t> ContextOf(py::handle object) {
  const std::string bytes = TextOrBytesOf(object, "context");
  return {bytes.begin(), bytes.end()};
}

// A coordinate to prove is secret: its messages never repeat it.
std::int64_t SecretCoordinate(double degrees, std::int64_t limit, const char* name) {
  // A position is rounded, where an edge must be exact: 48.8566001 degrees is taken as 48856600
  // micro-degrees here, while Edge refuses it.
  auto value = boxproof::RoundedMicrodegrees(degrees, limit);
  if (!value) throw LibraryError(std::string(name) + ": the value " + value.error().message);
  return *value;
}

// Four numbers, named `names` after `argument` in the errors.
std::array<double, 4> FourNumbers(py::handle object, const char* argument,
                                  const std::array<const char*, 4>& names) {
  const std::string shape =
      std::string("(") + names[0] + ", " + names[1] + ", " + names[2] + ", " + names[3] + ")";
  const auto notFour = [&] {
    return py::type_error(std::string(argument) + " must be " + shape + ", not " +
                          TypeName(object));
  };
  // A str or bytes object is a sequence too, and "1234" has four items, so without this test it
  // would pass the length check and fail later with a misleading message about one number.
  if (PyUnicode_Check(object.ptr()) != 0 || PyBytes_Check(object.ptr()) != 0) throw notFour();
  // Gives a list or tuple back as it is and collects another iterable into a new list, so
  // generators and arrays work. The message is empty because a TypeError is replaced below; an
  // error of another kind, raised by the iteration itself, goes to the caller unchanged.
  const auto items = py::reinterpret_steal<py::object>(PySequence_Fast(object.ptr(), ""));
  if (!items) {
    py::error_already_set error;
    if (error.matches(PyExc_TypeError)) throw notFour();
    throw std::move(error);
  }
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(items.ptr());
  // A wrong count is an ovrin.Error, since the type was right and the value was not. The message
  // gives the expected names in order along with the count found.
  if (size != 4) {
    throw LibraryError(std::string(argument) + ": expected 4 values " + shape + ", got " +
                       std::to_string(size));
  }
  std::array<double, 4> numbers{};
  for (std::size_t i = 0; i < 4; ++i) {
    numbers[i] = NumberOf(PySequence_Fast_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i)),
                          [&] { return std::string(argument) + ": " + names[i]; });
  }
  return numbers;
}

// A box edge is public: its messages show it.
std::int64_t Edge(double degrees, std::int64_t limit, const std::string& name) {
  // No rounding takes place, because the box is part of the public statement: 48.81 becomes
  // 48810000 micro-degrees, and 48.8100001 is refused. The message shows the number through
  // repr(), in the form Python prints it.
  auto value = boxproof::ExactMicrodegrees(degrees, limit);
  if (!value) {
    throw LibraryError(name + ": " + py::repr(py::float_(degrees)).cast<std::string>() + " " +
                       value.error().message);
  }
  return *value;
}

// `function` is the caller's name, "prove_box", for the TypeError.
Box BoxOf(py::handle box, py::handle bbox, std::string_view function) {
  // Two equal answers mean that both arguments were given or that neither was. The test inside the
  // message tells the cases apart: if box is None here, then bbox is None too.
  if (box.is_none() == bbox.is_none()) {
    throw py::type_error(std::string(function) +
                         (box.is_none() ? "() needs the box: box=(lat_min, lat_max, lon_min, "
                                          "lon_max) or bbox=(west, south, east, north)"
                                        : "() takes box or bbox, not both"));
  }
  if (!box.is_none()) {
    const auto e = FourNumbers(box, "box", {"lat_min", "lat_max", "lon_min", "lon_max"});
    return {Edge(e[0], kLatLimit, "box: lat_min"), Edge(e[1], kLatLimit, "box: lat_max"),
            Edge(e[2], kLonLimit, "box: lon_min"), Edge(e[3], kLonLimit, "box: lon_max")};
  }
  // The order changes between the two forms, so the items are picked as 1, 3, 0, 2. A bbox of
  // (2.2, 48.8, 2.4, 48.9) becomes latitudes 48.8 to 48.9 and longitudes 2.2 to 2.4. Whether a
  // lower edge really lies below its upper one is not tested here.
  const auto e = FourNumbers(bbox, "bbox", {"west", "south", "east", "north"});
  return {Edge(e[1], kLatLimit, "bbox: south"), Edge(e[3], kLatLimit, "bbox: north"),
          Edge(e[0], kLonLimit, "bbox: west"), Edge(e[2], kLonLimit, "bbox: east")};
}

// A path as open() takes it (str, bytes or os.PathLike), as the file system's bytes.
std::string FileName(py::handle path) {
  // Returns a str or bytes object, or raises TypeError for something that is no path. A str is
  // then encoded as the file system expects, so that a name Python decoded from undecodable bytes
  // turns back into those same bytes.
  const auto fspath = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
  if (!fspath) throw py::error_already_set();
  py::object encoded = fspath;
  if (PyUnicode_Check(fspath.ptr()) != 0) {
    encoded = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(fspath.ptr()));
    if (!encoded) throw py::error_already_set();
  }
  std::string name(PyBytes_AS_STRING(encoded.ptr()),
                   static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
  // The system calls read a name up to its first null byte, so "a\0b" would otherwise open a file
  // called "a".
  if (name.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return name;
}

// A path to read, always of a file: "-" is the file of that name, never standard input.
std::string PathOf(py::handle path) {
  std::string name = FileName(path);
  if (name == "-") name = "./-";
  return name;
}

// A path to write secrets to. "-" is refused, as the tool refuses it: a secret never goes to a
// stream, and a file named "-" is seldom what was meant ("./-" names one).
std::string SecretOutOf(py::handle path) {
  std::string name = FileName(path);
  if (name == "-") {
    throw LibraryError("\"-\": give the name of a new file; a secret never goes to a stream");
  }
  return name;
}

std::vector<Secret> LoadSecrets(py::handle path) {
  const std::string name = PathOf(path);
  Result<std::vector<Secret>> secrets;
  {
    // The path was turned into a C++ string beforehand, since that needs Python. The result is
    // declared outside the block so that Value can raise its error once the interpreter is held
    // again.
    const py::gil_scoped_release release;
    secrets = boxproof::ReadSecrets(name);
  }
  return Value(std::move(secrets));
}

void Save(const Secret& secret, py::handle path) {
  const std::string name = SecretOutOf(path);
  Status saved;
  {
    const py::gil_scoped_release release;
    // The secret line exists as text only in this SecretText, which is wiped when the block ends,
    // whether or not the file could be created and written.
    SecretText line;
    secret.AppendLine(line);
    auto file = SecretFile::Create(name);
    // Keep() follows only a successful durable write. On a failure the SecretFile is destroyed
    // unkept and removes what it made, so a failed save does not leave a partial secret behind.
    saved = file ? file->WriteDurably(line.View()) : Status(std::unexpected(file.error()));
    if (saved) file->Keep();
  }
  Check(saved);
}

// The position is read here, not by pybind11, whose TypeError would show every argument.
py::tuple ProveBox(py::handle lat, py::handle lon, py::handle box, py::handle bbox,
                   py::handle context, py::handle key, std::int64_t format) {
  // The public arguments and the key are read before the coordinates, so a mistake in one of them
  // is reported before the secret position has been converted at all.
  const int version = FormatOf(format);
  const Box read = BoxOf(box, bbox, "prove_box");
  const std::vector<std::uint8_t> bound = ContextOf(context);
  const Secret* holder = nullptr;
  if (!key.is_none()) {
    if (!py::isinstance<Secret>(key)) {
      throw py::type_error("key must be an ovrin.BoxSecret or None, not " + TypeName(key));
    }
    // Points into the caller's BoxSecret instead of copying the private key. The call's arguments
    // keep that object alive while the interpreter is released.
    holder = &Held<Secret>(key, kSecret);
  }
  boxproof::Position position;
  position.lat =
      SecretCoordinate(NumberOf(lat, [] { return std::string("lat"); }), kLatLimit, "lat");
  position.lon =
      SecretCoordinate(NumberOf(lon, [] { return std::string("lon"); }), kLonLimit, "lon");
  if (version == 2) {
    // From here to the end of the branch `key` is the C++ key pair and hides the Python argument
    // of that name. It is declared outside the released block because the Secret built afterwards
    // reads it too.
    std::optional<boxproof::KeyPair> key;
    // Starts out as an error, and both ways through the block replace it: either the prover's
    // result is assigned, or the message of the failed key draw.
    boxproof::BoxResult<v2::Proved> proved =
        std::unexpected(boxproof::BoxError{boxproof::Reason::Random, "no key"});
    {
      const py::gil_scoped_release release;
      // A given holder lends its own pair, so the new record carries the same public key as the
      // earlier one. Without a holder a new pair is drawn for this record, and a failed draw
      // leaves `key` empty, which skips the prover.
      if (holder != nullptr) {
        key.emplace(boxproof::KeyPair{holder->secretKey, holder->publicKey});
      } else if (auto drawn = boxproof::DrawKeyPair(); drawn) {
        key.emplace(std::move(*drawn));
      } else {
        proved =
            std::unexpected(boxproof::BoxError{boxproof::Reason::Random, drawn.error().message});
      }
      if (key) {
        // The options hold a pointer to the public key, so `key` must not be reset or moved from
        // before ProveBox returns.
        const v2::ProveOptions options{.blindings = nullptr, .publicKey = &key->publicKey};
        proved =
            v2::ProveBox(key->secretKey.Bytes(), position, read, bound, random::Current(), options);
      }
    }
    if (!proved) Raise(proved.error());
    // The Secret copies the record here, before the next statement moves it into the BoxRecord. In
    // the opposite order the secret would get an emptied record, and its opening() needs that
    // record.
    Secret secret{key->publicKey, key->secretKey, WitnessOpening(proved->witness), proved->record};
    return py::make_tuple(py::cast(Record{std::nullopt, std::move(proved->record)}),
                          py::cast(std::move(secret)));
  }
  boxproof::BoxResult<boxproof::HolderProof> proved;
  {
    const py::gil_scoped_release release;
    // Version 1's prover takes the holder directly, null when no key was given, and returns a
    // complete secret, so there is no key to choose and no Secret to assemble on this path.
    proved = boxproof::ProveForHolder(position, read, bound, holder);
  }
  if (!proved) Raise(proved.error());
  return py::make_tuple(py::cast(Record{std::move(proved->record), std::nullopt}),
                        py::cast(std::move(proved->secret)));
}

py::object VerifyBox(py::handle record, py::handle context, bool anyContext) {
  const ContextPolicy policy = PolicyOf(context, anyContext, "verify_box");
  // Owns the record for the rest of the call, including one just parsed from a line that no Python
  // variable refers to. `held` points into it while the interpreter is released.
  py::object object = RecordObject(record);
  const auto& held = Held<Record>(object, kRecord);
  boxproof::BoxStatus verified;
  {
    const py::gil_scoped_release release;
    // Dereferencing `first` relies on the rule that one of the two is set. A failed check raises
    // below, so the caller gets the record back only after it has been verified under the policy.
    verified = held.second ? v2::VerifyBox(*held.second, policy)
                           : boxproof::VerifyBox(*held.first, policy);
  }
  if (!verified) Raise(verified.error());
  return object;
}

py::tuple CheckOpening(py::handle record, py::handle opening, py::handle context, bool anyContext,
                       py::handle nonce) {
  const ContextPolicy policy = PolicyOf(context, anyContext, "check_opening");
  // Policy, nonce and record are all read before the opening, so a mistake in them raises before
  // the secret line is copied into C++ memory.
  const std::vector<std::uint8_t> answered = NonceOf(nonce);
  py::object object = RecordObject(record);
  const auto& held = Held<Record>(object, kRecord);
  std::string line = LineOf(opening, "opening");
  // A line with no recognisable version takes the else branch, and version 1's parser decides how
  // to refuse it.
  const auto version = boxproof::LineVersion(line);
  std::int64_t lat = 0, lon = 0;
  boxproof::BoxStatus opened;
  if (version && *version == 2) {
    auto parsed = v2::Opening::Parse(line);
    // The line spells out the holder's position, and parsing is done with it. Wiping comes before
    // the result is tested, so a refused opening is wiped as well.
    Wipe(line);
    if (!parsed) Raise(parsed.error(), "opening");
    // Compared only after the opening has been parsed, so a malformed line is reported as such and
    // not as a version mismatch. The test also guards the dereference of held.second below.
    if (!held.second) {
      Raise(boxproof::BoxError{boxproof::Reason::Version,
                               "the opening is of version 2, the record of 1"});
    }
    {
      const py::gil_scoped_release release;
      opened = v2::CheckOpening(*held.second, *parsed, answered, policy);
    }
    lat = parsed->lat;
    lon = parsed->lon;
  } else {
    auto parsed = boxproof::Opening::Parse(line);
    Wipe(line);
    if (!parsed) Raise(parsed.error(), "opening");
    if (!held.first) {
      Raise(boxproof::BoxError{boxproof::Reason::Version,
                               "the opening is of version 1, the record of 2"});
    }
    {
      const py::gil_scoped_release release;
      opened = boxproof::CheckOpening(*held.first, *parsed, policy);
    }
    lat = parsed->lat;
    lon = parsed->lon;
  }
  // The position is built into a Python tuple only past this point, so an opening that does not
  // fit its record gives the caller an error and no coordinates.
  if (!opened) Raise(opened.error());
  return py::make_tuple(DegreesOf(lat), DegreesOf(lon));
}

// The items of an iterable, each given to `read` with its index; `what` names the iterable in
// the TypeError for one that is not.
template <class F>
void ForEach(py::handle items, std::string_view what, std::string_view shape, F read) {
  const auto iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(items.ptr()));
  // A str or bytes object can be iterated too, but its items are characters or small integers and
  // not rows, so it gets the same TypeError as a value that cannot be iterated.
  if (!iterator || PyUnicode_Check(items.ptr()) != 0 || PyBytes_Check(items.ptr()) != 0) {
    if (!iterator) {
      // Constructing this object fetches the pending Python error and clears it, so the clearer
      // TypeError can be thrown instead. An error of another type, raised inside the object's own
      // __iter__, is passed on.
      py::error_already_set error;
      if (!error.matches(PyExc_TypeError)) throw std::move(error);
    }
    throw py::type_error(std::string(what) + " must be an iterable of " + std::string(shape) +
                         ", not " + TypeName(items));
  }
  std::size_t index = 0;
  while (const auto item = py::reinterpret_steal<py::object>(PyIter_Next(iterator.ptr()))) {
    read(item, index++);
  }
  // PyIter_Next returns null both at the end and after an error, so the loop stops the same way
  // for each. Without this test a generator that raised halfway would look like a shorter input.
  if (PyErr_Occurred() != nullptr) throw py::error_already_set();
}

// The position of one row of prove_boxes, or why it is refused before any work: its messages,
// like the prover's, never repeat the position.
boxproof::BoxResult<boxproof::Position> PositionOf(py::handle item, const Box& box) {
  const auto refuse = [](boxproof::Reason reason, std::string message) {
    return std::unexpected(boxproof::BoxError{reason, std::move(message)});
  };
  // A str or bytes item is mapped to null, the value that also stands for a failed conversion, so
  // the text "12" is refused and not read as a pair of characters.
  const auto pair = py::reinterpret_steal<py::object>(PyUnicode_Check(item.ptr()) != 0 ||
                                                              PyBytes_Check(item.ptr()) != 0
                                                          ? nullptr
                                                          : PySequence_Fast(item.ptr(), ""));
  if (!pair || PySequence_Fast_GET_SIZE(pair.ptr()) != 2) {
    // The refusal is returned as a value, so no Python error may stay set: ForEach looks for one
    // after its loop and would raise it for the whole batch. Clearing does no harm when none was
    // set.
    PyErr_Clear();
    return refuse(boxproof::Reason::ProveCoord, "not a (lat, lon) pair");
  }
  std::array<std::int64_t, 2> micro{};
  const std::array<std::int64_t, 2> limits{kLatLimit, kLonLimit};
  const std::array<const char*, 2> names{"lat", "lon"};
  for (std::size_t i = 0; i < 2; ++i) {
    const double degrees =
        PyFloat_AsDouble(PySequence_Fast_GET_ITEM(pair.ptr(), static_cast<Py_ssize_t>(i)));
    // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also a proper coordinate. Only the
    // error state tells the two apart, and it is asked just in that case.
    if (degrees == -1.0 && PyErr_Occurred() != nullptr) {
      PyErr_Clear();
      return refuse(boxproof::Reason::ProveCoord, std::string(names[i]) + ": not a number");
    }
    auto value = boxproof::RoundedMicrodegrees(degrees, limits[i]);
    if (!value) {
      return refuse(boxproof::Reason::ProveCoord,
                    std::string(names[i]) + ": the value " + value.error().message);
    }
    micro[i] = *value;
  }
  // Compared after rounding, with the edges counted as inside. With an upper latitude of 48900000,
  // an input of 48.9000004 rounds to the edge and is accepted, while 48.9000006 rounds to 48900001
  // and is refused.
  if (micro[0] < box.latMin || micro[0] > box.latMax || micro[1] < box.lonMin ||
      micro[1] > box.lonMax) {
    return refuse(boxproof::Reason::ProveOutside, "the position lies outside the box");
  }
  boxproof::Position position;
  position.lat = micro[0];
  position.lon = micro[1];
  return position;
}

// prove_boxes: every row proved under a fresh key on the library's threads, with the secrets of
// all of them on the disk in a new file of mode 0600 before any record is returned. A row that
// cannot be proved is refused on its own (a BoxError in its place); no secret enters Python.
py::list ProveBoxes(py::handle coordinates, py::handle box, py::handle bbox, py::handle context,
                    py::handle secrets, const std::optional<std::int64_t>& jobs,
                    std::int64_t format) {
  const int version = FormatOf(format);
  const Box read = BoxOf(box, bbox, "prove_boxes");
  // Box, context, file name and thread count are settled before the first row is read. A mistake
  // there raises for the whole call, whereas a bad row only fills its own place in the result.
  if (!read.IsValid()) {
    Raise(boxproof::BoxError{boxproof::Reason::ProveRegion, "the box is not valid"});
  }
  const std::vector<std::uint8_t> bound = ContextOf(context);
  if (bound.size() > boxproof::kMaxContext) {
    Raise(boxproof::BoxError{boxproof::Reason::ProveContext,
                             "the context is longer than 1024 bytes"});
  }
  const std::string path = SecretOutOf(secrets);
  const unsigned threads = Jobs(jobs);
  std::vector<boxproof::Position> positions;
  // Has one entry per input row, empty where the row will be proved, while `positions` holds just
  // the rows to prove. Rows good, bad, good give three entries here, the middle one set, and two
  // positions.
  std::vector<std::optional<boxproof::BoxError>> refused;
  ForEach(coordinates, "coordinates", "(lat, lon) pairs", [&](py::handle item, std::size_t) {
    auto position = PositionOf(item, read);
    if (position) {
      positions.push_back(*position);
      refused.emplace_back();
    } else {
      refused.emplace_back(std::move(position.error()));
    }
  });
  std::vector<Record> records;
  records.reserve(positions.size());
  Status made;
  SignalWatch signals;
  // With nothing to prove, no file is created and `made` keeps its initial success, so the call
  // returns a list of refusals alone, or an empty list for empty input.
  if (!positions.empty()) {
    const py::gil_scoped_release release;
    // Created before the proving starts, so a name that already exists or a directory that cannot
    // be written to ends the call before any proof is computed.
    auto file = SecretFile::Create(path);
    if (!file) {
      made = std::unexpected(file.error());
    } else {
      SecretText lines;
      std::size_t taken = 0;
      // Hands the prover one position per call and an empty optional at the end. It captures
      // `taken` by reference, so the count carries on from one call to the next.
      const boxproof::NextPosition next = [&]() -> Result<std::optional<boxproof::Position>> {
        if (taken == positions.size()) return std::nullopt;
        return positions[taken++];
      };
      if (version == 2) {
        made =
            v2::ProveBoxes(next, read, bound, threads, [&](const v2::ProvedBox& proved) -> Status {
              // The secret's line and the record are added in the same callback, which keeps the
              // file's lines in the order of the returned records. The callback also polls for
              // signals, and the error that Poll returns ends the batch.
              Secret{proved.key.publicKey, proved.key.secretKey, WitnessOpening(proved.witness),
                     proved.record}
                  .AppendLine(lines);
              records.push_back(Record{std::nullopt, proved.record});
              return signals.Poll();
            });
      } else {
        made = boxproof::ProveBoxes(
            next, read, bound, threads, [&](const boxproof::ProvedBox& proved) -> Status {
              // A version 1 secret is stored without its record: its opening is complete by itself
              // and is printed straight from these fields.
              Secret{proved.key.publicKey, proved.key.secretKey, proved.opening, std::nullopt}
                  .AppendLine(lines);
              records.push_back(Record{proved.record, std::nullopt});
              return signals.Poll();
            });
      }
      // The lines are written in one go after the whole batch has succeeded. If proving, the write
      // or an interrupt fails the batch, Keep() is not reached, and the file is removed when
      // `file` is destroyed.
      if (made) made = file->WriteDurably(lines.View());
      if (made) file->Keep();
    }
  }
  // An interrupt also leaves an error in `made`. Rethrowing first lets the caller see the
  // KeyboardInterrupt, where Check would raise an ovrin.Error for the batch that was cut short.
  signals.Rethrow();
  Check(made);
  py::list list(refused.size());
  // Counts records while `i` counts rows, and a refused row does not advance it. When the middle
  // one of three rows was refused, rows 0 and 2 take records 0 and 1.
  std::size_t next = 0;
  for (std::size_t i = 0; i < refused.size(); ++i) {
    if (const std::optional<boxproof::BoxError>& why = refused[i]; why.has_value()) {
      PyObject* error = NewBoxError(why->Name(), why->ToError().message.c_str());
      if (error == nullptr) throw py::error_already_set();
      list[i] = py::reinterpret_steal<py::object>(error);
    } else {
      list[i] = py::cast(std::move(records[next++]));
    }
  }
  return list;
}

// verify_boxes: the verdict of every record, in order, on the library's threads. `context` is
// the one every record must be bound to, or None for any context.
py::list VerifyBoxes(py::handle records, py::handle context, bool anyContext,
                     const std::optional<std::int64_t>& jobs) {
  const ContextPolicy policy = PolicyOf(context, anyContext, "verify_boxes");
  const unsigned threads = Jobs(jobs);
  // Every item is turned into text while the interpreter is held, a BoxRecord by serialising it
  // again, so the batch below works on C++ strings and needs no Python object.
  std::vector<std::string> lines;
  ForEach(
      records, "records", "ovrin.BoxRecord, str or bytes", [&](py::handle item, std::size_t index) {
        if (py::isinstance<Record>(item)) {
          lines.push_back(Held<Record>(item, kRecord).Serialize());
        } else if (PyUnicode_Check(item.ptr()) != 0 || PyObject_CheckBuffer(item.ptr()) != 0) {
          lines.push_back(LineOf(item, "record"));
        } else {
          // A wrong type raises for the whole call, with the index counted from 0 as Python does.
          // A str or bytes item that is not a valid record is no error here; it gets a verdict of
          // its own.
          throw py::type_error("records[" + std::to_string(index) +
                               "] must be an ovrin.BoxRecord, str or bytes, not " + TypeName(item));
        }
      });
  // The library's verdict lines, read as JSON once the interpreter is back: the tool's output,
  // key for key; a line that is no record is numbered by its place in `records`, from 1.
  std::vector<std::string> verdicts;
  verdicts.reserve(lines.size());
  Status verified;
  SignalWatch signals;
  {
    const py::gil_scoped_release release;
    std::size_t taken = 0;
    verified = boxproof::VerifyAnyBoxes(
        [&]() -> Result<std::optional<boxproof::AnyBoxLine>> {
          if (taken == lines.size()) return std::nullopt;
          // Each line is moved out because it is asked for once, which leaves an empty string in
          // its slot. `lines` must not be read for its contents after the batch.
          return boxproof::AnyBoxLine{.line = std::move(lines[taken++])};
        },
        threads, policy, {},
        [&](const boxproof::AnyVerdict& verdict) -> Status {
          // The size is read before the new verdict is added, so the first verdict is numbered 1.
          // This equals the place in `records` as long as verdicts arrive in input order.
          verdicts.push_back(verdict.Line(verdicts.size() + 1));
          return signals.Poll();
        });
  }
  signals.Rethrow();
  Check(verified);
  const py::object loads = py::module_::import("json").attr("loads");
  py::list list(verdicts.size());
  for (std::size_t i = 0; i < verdicts.size(); ++i) list[i] = loads(verdicts[i]);
  return list;
}

// Has the order of the box= argument, so the tuple from a record can be passed to prove_box()
// again without rearranging it.
py::tuple BoxTuple(const Box& box) {
  return py::make_tuple(DegreesOf(box.latMin), DegreesOf(box.latMax), DegreesOf(box.lonMin),
                        DegreesOf(box.lonMax));
}

std::string RecordRepr(const Record& record) {
  // A context of up to 32 bytes is printed as a bytes literal; a longer one is replaced by its
  // size, so 100 bytes show as "<100 bytes>" and the output stays short.
  constexpr std::size_t kShownContext = 32;
  const std::vector<std::uint8_t>& bound = record.Context();
  const std::string context = bound.size() <= kShownContext
                                  ? py::repr(Bytes(bound)).cast<std::string>()
                                  : "<" + std::to_string(bound.size()) + " bytes>";
  return "<ovrin.BoxRecord version=" + std::to_string(record.Version()) +
         " public_key=" + report::HexBytes(record.PublicKey()) +
         " box=" + py::repr(BoxTuple(record.GetBox())).cast<std::string>() + " context=" + context +
         ">";
}

template <class F>
auto RecordMethod(F method) {
  // Fixes the class name once, so that each property and method bound through it refuses a wrong
  // or uninitialised self with a message naming ovrin.BoxRecord.
  return Method<Record>(kRecord, method);
}

template <class F>
auto SecretMethod(F method) {
  return Method<Secret>(kSecret, method);
}

constexpr const char* kBoxErrorDoc =
    R"(A location box proof refused, by the prover, the verifier or the check of
an opening. `reason` is the reason's name, which other implementations of the
format report as well; str() of the error begins with it: "Sum: ...".

Verifying, in the order of the checks: "Format" (not exactly the record's
one-line JSON), "Version" (another version or kind), "Context" (over 1024
bytes, or not the context expected), "Region" (an invalid box), "Length"
(the proof's length does not follow from the box), "Scalar", "Point", "Sum",
"Challenge" (the proof does not hold). Checking an opening, after its record
verified: "OpenRange", "Scalar", "OpenMismatch" (it does not open the
record's commitments), "OpenRegion". Proving: "ProveRegion" (an invalid
box: an edge not below the other), "ProveContext", "ProveOutside" (the
position lies outside the box), "Random" (the random source failed).)";

constexpr const char* kRecordDoc =
    R"(A location box proof: the record that shows anyone that the holder of its
public key committed to a position inside its box, bound to its context, and
shows nothing about where in the box.

BoxRecord(line: str | bytes)

Reads the one JSON line that prove_box() and ovrin-tool prove make (a line
break at its end is allowed). Nothing else is accepted, so a record has one
byte form; reading it does not verify it, verify_box() does. Raises
ovrin.BoxError, reason "Format" or "Version". Records are immutable, compare
equal when their lines are equal, hash and pickle.)";

constexpr const char* kSecretDoc =
    R"(The holder's secret of one record: its private key and its opening.

Both stay in the library's memory, which is wiped when the BoxSecret is
dropped; neither is ever a Python object. opening() gives the opening line,
for the one verifier the holder chooses to show the position to. save()
writes the secret to a new file of mode 0600 in the format of ovrin-tool's
secret files, and BoxSecret.load() reads one back (one that ovrin-tool prove
wrote, too); pass a BoxSecret as prove_box(..., key=secret) to prove again
under its key, which links the records. A BoxSecret is not pickled or
copied: keep it in a secret file.)";

constexpr const char* kProveBoxDoc =
    R"(prove_box(lat: float, lon: float, box=None, *, bbox=None, context: bytes | str = b"", key: BoxSecret | None = None, format: int = 2) -> tuple[BoxRecord, BoxSecret]

A location box proof that (lat, lon) lies inside the box, bound to
`context`, and the secret that goes with it: what ovrin-tool prove writes to
standard output and to its secret file: of version 2 (a 576-byte proof,
hedged randomness, openings bound to their record and a verifier's nonce)
unless format=1 asks for version 1, for verifiers that read only that.

The box is given as box=(lat_min, lat_max, lon_min, lon_max) or, in
GeoJSON's order (GeoPandas' total_bounds), bbox=(west, south, east, north),
all four edges inclusive, in degrees, each with at most six decimals: an
edge is exactly the micro-degrees (1e-6 degree) of the decimal that Python
prints for it, so 48.81 is 48 810 000 micro-degrees, and 48.8100001 is
refused. The position is rounded to the nearest micro-degree from the digits
Python prints for it (halves away from zero), as ovrin-tool rounds the same
digits. A box cannot cross the antimeridian.

context (at most 1024 bytes; a str counts as its UTF-8 bytes) binds the
record to its use: a verifier's nonce there keeps the record from being
replayed. Each record is made under a fresh key unless key=, an earlier
BoxSecret, gives one: then the records carry the same public key, and so are
visibly the same holder's.

Raises ovrin.BoxError when the statement is false or malformed: reason
"ProveOutside" for a position outside the box, "ProveRegion" for an edge
not below the other, "ProveContext" for a context over 1024 bytes; and
ovrin.Error for a value out of range or NaN, or an edge with more than six
decimals. No message repeats the position. The interpreter is free for other
threads while the proof is made.)";

constexpr const char* kVerifyBoxDoc =
    R"(verify_box(record: BoxRecord | str | bytes, context: bytes | str | None = None, *, any_context: bool = False) -> BoxRecord

Verifies a location box proof of either version, given as a BoxRecord or as
its JSON line, and returns it as a BoxRecord. The record must be bound to
exactly `context` (a verifier's nonce, say), the empty context when it is
None; any_context=True accepts any instead (never with `context`). Raises ovrin.BoxError with
the reason of the first check that fails ("Format", ..., "Sum",
"Challenge"). The interpreter is free for other threads meanwhile.)";

constexpr const char* kProveBoxesDoc =
    R"(prove_boxes(coordinates, box=None, *, bbox=None, context: bytes | str = b"", secrets, jobs: int | None = None, format: int = 2) -> list[BoxRecord | BoxError]

prove_box() for each (lat, lon) pair of an iterable, each under a fresh key,
on `jobs` threads of the library (None: one per core this process may use),
as ovrin-tool prove --input does: the records in the order of the pairs, and
their secrets in the same order, one line each, in the new file `secrets`
(mode 0600, never over an existing file, nor "-"), which is on the disk
before this returns; BoxSecret.load_all() or ovrin-tool open reads it. The
secrets never become Python objects. No file is made when no row is proved.

A row that cannot be proved stands in the list as the ovrin.BoxError that
says why ("ProveCoord" for a value that is not a number in range,
"ProveOutside" for a position outside the box), not raised, and has no line
in the file. A bad box or context raises, before any row is read.)";

constexpr const char* kVerifyBoxesDoc =
    R"(verify_boxes(records, context: bytes | str | None = None, *, any_context: bool = False, jobs: int | None = None) -> list[dict[str, object]]

verify_box() for each record of an iterable (BoxRecord, str or bytes lines),
on `jobs` threads of the library (None: one per core this process may use),
with the interpreter free meanwhile; the verdicts in the order of the
records, as ovrin-tool verify writes them: {"publicKey": hex, "context":
hex, "valid": True, "box": [lat_min, lat_max, lon_min, lon_max]}
(micro-degrees), or {"publicKey": hex or None, "context": hex or None,
"valid": False, "reason": "Context"}, publicKey and context None for a line
that is no record, which also has "detail" (what is wrong) and "line" (its
place in `records`, from 1). Every record must be bound to exactly `context`,
the empty one when it is None, else "Context"; any_context=True accepts any.
Version 2 records are verified in batches. A refused record does not stop
the batch.)";

constexpr const char* kCheckOpeningDoc =
    R"(check_opening(record: BoxRecord | str | bytes, opening: str | bytes, context: bytes | str | None = None, *, any_context: bool = False, nonce: bytes | str = b"") -> tuple[float, float]

Verifies the record under the context policy of verify_box(), then checks
that the opening line (BoxSecret.opening(), ovrin-tool open) of the same
version opens it (a version 2 opening must name this record, answer `nonce`
and be signed by the record's key: "OpenRecord", "OpenNonce",
"OpenSignature"), and returns the opened position (lat, lon) in
degrees: the doubles nearest its micro-degrees, which print as them. Raises
ovrin.BoxError with the record's reason, or the opening's: "Format" for a
line that is not an opening (the message begins "opening: "), then
"OpenRange", "Scalar", "OpenMismatch", "OpenRegion".)";

}  // namespace

void BindBoxProof(py::module_& module, py::handle error) {
  // The new type has `error` as its base, so Python code that catches the base also catches
  // refused proofs. The caller must therefore have created that base type already.
  boxErrorType = PyErr_NewExceptionWithDoc("ovrin.BoxError", kBoxErrorDoc, error.ptr(), nullptr);
  if (boxErrorType == nullptr) throw py::error_already_set();
  // add_object takes a reference of its own, so boxErrorType keeps the one from its creation and
  // stays valid even if Python code deletes the name from the module.
  module.add_object("BoxError", py::handle(boxErrorType));
  // Registered only after boxErrorType is set, because the translator calls that type to build its
  // instances.
  py::register_exception_translator(&Translate);

  py::class_<Record>(module, "BoxRecord", kRecordDoc, py::is_final())
      .def(py::init(&ParseRecord), py::arg("line"), R"(__init__(self, line: str | bytes) -> None

Reads the record's JSON line; raises ovrin.BoxError ("Format", "Version").)")
      .def_static(
          "from_json", [](py::handle text) { return ParseRecord(text); }, py::arg("text"),
          R"(from_json(text: str | bytes) -> BoxRecord

BoxRecord(text): reads the record's JSON line.)")
      .def_property_readonly("public_key",
                             RecordMethod([](const Record& r) { return Bytes(r.PublicKey()); }),
                             "The holder's Ed25519 public key: 32 bytes.")
      .def_property_readonly("context",
                             RecordMethod([](const Record& r) { return Bytes(r.Context()); }),
                             "The context the record is bound to: 0 to 1024 bytes.")
      .def_property_readonly("version", RecordMethod([](const Record& r) { return r.Version(); }),
                             "The record's format version: 1 or 2.")
      .def_property_readonly("box",
                             RecordMethod([](const Record& r) { return BoxTuple(r.GetBox()); }),
                             R"(The box, (lat_min, lat_max, lon_min, lon_max) in degrees: the
doubles nearest the record's micro-degrees, which print as them (48.81), so
that prove_box() takes them back exactly.)")
      .def("to_json", RecordMethod([](const Record& r) { return r.Serialize(); }),
           R"(to_json(self) -> str

The record's one JSON line, as ovrin-tool prove writes it, without the line
break.)")
      .def("__eq__",
           [](py::handle self, py::handle other) -> py::object {
             if (!py::isinstance<Record>(other))
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             // Equality compares the same text that __hash__ hashes, so equal records land in the
             // same place in a dict. Both operands go through Held, which refuses one that was
             // never initialised.
             return py::bool_(Held<Record>(self, kRecord).Serialize() ==
                              Held<Record>(other, kRecord).Serialize());
           })
      .def("__hash__",
           RecordMethod([](const Record& r) { return py::hash(py::str(r.Serialize())); }))
      .def("__repr__", RecordMethod(&RecordRepr))
      .def("__reduce__", [](const py::object& self) {
        // Pickled as a call of the class with the record's line, so unpickling parses the text
        // again and refuses a line that is not a record.
        return py::make_tuple(py::type::of(self),
                              py::make_tuple(Held<Record>(self, kRecord).Serialize()));
      });

  // No constructor is bound, so Python code obtains a BoxSecret from prove_box(), load() or
  // load_all() and cannot assemble one from parts.
  py::class_<Secret>(module, "BoxSecret", kSecretDoc, py::is_final())
      .def_property_readonly(
          "public_key", SecretMethod([](const Secret& s) { return Bytes(s.publicKey); }),
          "The public key of the secret's private key, and of its record: 32 bytes.")
      .def(
          "opening",
          [](py::handle self, py::handle nonce) {
            const Secret& s = Held<Secret>(self, kSecret);
            if (s.Version() == 1) {
              // A nonce is refused, not ignored: a caller who passed one would otherwise believe
              // that the returned line answers it. Even an empty nonce is refused here, since only
              // None counts as absent.
              if (!nonce.is_none()) {
                Raise(boxproof::BoxError{boxproof::Reason::OpenNonce,
                                         "a version 1 opening answers no nonce"});
              }
              std::string line = s.opening.Serialize();
              // The str gets its own copy of the text, after which the C++ string is no longer
              // needed and is wiped before it is freed.
              py::str text(line);
              Wipe(line);
              return text;
            }
            const std::vector<std::uint8_t> answered =
                nonce.is_none() ? std::vector<std::uint8_t>() : NonceOf(nonce);
            auto witness = s.Witness();
            if (!witness) Raise(witness.error());
            // Holds an error only until Open assigns its result below; it is declared outside the
            // block so that Raise runs with the interpreter held.
            boxproof::BoxResult<v2::Opening> opened =
                std::unexpected(boxproof::BoxError{boxproof::Reason::Random, ""});
            {
              const py::gil_scoped_release release;
              // Uses the record stored with the secret, which is why a version 2 secret must carry
              // one. Besides the key and the witness, the caller's nonce goes in, so another nonce
              // needs another opening.
              opened = v2::Open(s.secretKey.Bytes(), *s.record, *witness, answered);
            }
            if (!opened) Raise(opened.error());
            std::string line = opened->Serialize();
            py::str text(line);
            Wipe(line);
            return text;
          },
          py::arg("nonce") = py::none(),
          R"(opening(self, nonce: bytes | str | None = None) -> str

The opening line, as ovrin-tool open writes it (without the line break): the
position in micro-degrees and the blindings of both commitments. For a
version 2 record it also names the record and answers the verifier's `nonce`
(at most 64 bytes; None: the empty nonce), signed under the record's key, so
that it checks against that record and nonce only; a version 1 opening
answers none (a nonce raises "OpenNonce"). Whoever holds it can show anyone
where the holder committed to: send it only over an encrypted, authenticated
channel, to the verifier who needs it.)")
      .def(
          "save", [](py::handle self, py::handle path) { Save(Held<Secret>(self, kSecret), path); },
          py::arg("path"),
          R"(save(self, path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> None

Writes the secret to a new file of mode 0600, as the one line of a secret
file of ovrin-tool (prove --secret-out), on the disk before this returns.
Never over an existing file: raises ovrin.Error "PATH already exists; a
secret file is never replaced", and for a file that cannot be written, after
which no file is left. "-" is refused: a secret never goes to a stream
("./-" names a file of that name).)")
      .def_static(
          "load",
          [](py::handle path) {
            std::vector<Secret> secrets = LoadSecrets(path);
            // Zero lines are refused as well as two or more, so front() below has an element to
            // return. The message gives the count and points to load_all().
            if (secrets.size() != 1) {
              throw LibraryError(PathOf(path) + " holds " + std::to_string(secrets.size()) +
                                 " secret lines; BoxSecret.load_all() reads them all");
            }
            // Moved, not copied, so that the private key is handed over to the Python object
            // instead of being duplicated on the way out.
            return std::move(secrets.front());
          },
          py::arg("path"),
          R"(load(path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> BoxSecret

Reads a secret file of one line, as save() and ovrin-tool prove write it.
Raises ovrin.Error naming the line that is not a secret line, or a key that
is not its public key's.)")
      .def_static(
          "load_all",
          [](py::handle path) {
            std::vector<Secret> secrets = LoadSecrets(path);
            // Made at its full size, then each slot is filled once with a secret moved out of the
            // vector, which keeps the order of the file's lines.
            py::list list(secrets.size());
            for (std::size_t i = 0; i < secrets.size(); ++i)
              list[i] = py::cast(std::move(secrets[i]));
            return list;
          },
          py::arg("path"),
          R"(load_all(path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> list[BoxSecret]

Every line of a secret file, in order: ovrin-tool prove --input writes one
for each record.)")
      .def("__repr__", SecretMethod([](const Secret& s) {
             // Only the public key is shown, so printing a secret or finding it in a traceback or
             // log gives away neither the private key nor the position.
             return "<ovrin.BoxSecret public_key=" + report::HexBytes(s.publicKey) + ">";
           }))
      .def("__reduce__",
           [](py::handle /*self*/) -> py::object {
             throw py::type_error(
                 "an ovrin.BoxSecret is not pickled: its private key stays in the library's "
                 "memory; save() writes it to a secret file");
           })
      // Immutable: a copy is the same object, and no second copy of the key is made.
      .def("__copy__", [](const py::object& self) { return self; })
      .def("__deepcopy__", [](const py::object& self, const py::object& /*memo*/) { return self; });

  // Arguments after kw_only() must be named, which keeps box and bbox, with their different
  // orders, from being confused by position. The default context here is b"" while the verifying
  // functions use None; PolicyOf reads None as the empty context, so the defaults fit together.
  module.def("prove_box", &ProveBox, py::arg("lat"), py::arg("lon"), py::arg("box") = py::none(),
             py::kw_only(), py::arg("bbox") = py::none(), py::arg("context") = py::bytes(""),
             py::arg("key") = py::none(), py::arg("format") = 2, kProveBoxDoc);
  module.def("verify_box", &VerifyBox, py::arg("record"), py::arg("context") = py::none(),
             py::kw_only(), py::arg("any_context") = false, kVerifyBoxDoc);
  // `secrets` has no default although it follows arguments that do, which is allowed because it is
  // keyword-only. A caller thus has to say where the secrets go before anything is proved.
  module.def("prove_boxes", &ProveBoxes, py::arg("coordinates"), py::arg("box") = py::none(),
             py::kw_only(), py::arg("bbox") = py::none(), py::arg("context") = py::bytes(""),
             py::arg("secrets"), py::arg("jobs") = py::none(), py::arg("format") = 2,
             kProveBoxesDoc);
  module.def("verify_boxes", &VerifyBoxes, py::arg("records"), py::arg("context") = py::none(),
             py::kw_only(), py::arg("any_context") = false, py::arg("jobs") = py::none(),
             kVerifyBoxesDoc);
  module.def("check_opening", &CheckOpening, py::arg("record"), py::arg("opening"),
             py::arg("context") = py::none(), py::kw_only(), py::arg("any_context") = false,
             py::arg("nonce") = py::bytes(""), kCheckOpeningDoc);
}

}  // namespace ovrin::python
