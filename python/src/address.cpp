// ovrin.Address, the exported record, and ovrin.check with its result.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <string_view>

#include "ovrin/common/address.hpp"
#include "ovrin/common/check.hpp"
#include "ovrin/common/latlon.hpp"
#include "ovrin/common/record.hpp"
#include "ovrin/report/report.hpp"
#include "python/src/binding.hpp"

namespace ovrin::python {
namespace {

// The constructor of ovrin.Address. The proof's type is checked first, then the two encodings are
// read as bytes, and ValidateRecord sees the assembled record last, so an instance comes into
// being only when all three steps pass.
AddressInfo MakeAddress(py::handle publicKey, py::handle commitment, py::handle proof) {
  if (PyUnicode_Check(proof.ptr()) == 0) {
    throw py::type_error("zkp_proof must be str, not " + TypeName(proof));
  }
  Py_ssize_t size = 0;
  // The pointer refers to memory owned by the str object, so the text is copied into the record
  // below. It is copied by its size, which keeps an embedded null character in the text for
  // ValidateRecord to see instead of ending the text there.
  const char* text = PyUnicode_AsUTF8AndSize(proof.ptr(), &size);  // fails on a lone surrogate
  if (text == nullptr) throw py::error_already_set();
  AddressInfo info{BytesOf(publicKey, "public_key"), BytesOf(commitment, "location_commitment"),
                   std::string(text, static_cast<std::size_t>(size))};
  Check(ValidateRecord(info));
  return info;
}

constexpr std::string_view kAddress = "ovrin.Address";

const AddressInfo& AddressOf(py::handle object) { return Held<AddressInfo>(object, kAddress); }

// Wraps a function of an AddressInfo as a method whose self is a plain handle. Bound directly, the
// function would have its argument converted by pybind11, which would bypass the check for an
// instance that never ran __init__.
template <class F>
auto AddressMethod(F method) {
  return Method<AddressInfo>(kAddress, method);
}

// The first digits of a proof value, enough to tell records apart at a glance.
std::string Abbreviated(std::string_view digits) {
  // Eight digits or fewer are shown whole, so the dots mean that something was cut: "123456789"
  // becomes "12345678...", and "12345678" stays as it is.
  constexpr std::size_t kShown = 8;
  if (digits.size() <= kShown) return std::string(digits);
  return std::string(digits.substr(0, kShown)) + "...";
}

std::string Repr(const AddressInfo& info) {
  // The two numbers are shortened separately, so that both stay visible in the output. A proof
  // text "0123456789|ab" is shown as "01234567...|ab".
  const std::string_view proof = info.ZKPProof;
  const std::size_t bar = proof.find('|');  // a validated record has one
  return "<ovrin.Address public_key=" + report::HexBytes(info.PublicKey) +
         " location_commitment=" + report::HexBytes(info.LocationCommitment) +
         " zkp_proof=" + Abbreviated(proof.substr(0, bar)) + "|" +
         Abbreviated(proof.substr(bar + 1)) + ">";
}

// The fields stand in the order of the constructor's parameters and in the types it accepts.
// __reduce__ passes this tuple as the constructor's arguments and __hash__ hashes it, so a change
// of order or type here breaks unpickling.
py::tuple State(const AddressInfo& info) {
  return py::make_tuple(py::bytes(info.PublicKey), py::bytes(info.LocationCommitment),
                        py::str(info.ZKPProof));
}

constexpr const char* kAddressDoc =
    R"(An exported address: the record that generate() makes and ovrin-tool writes.

Address(public_key: bytes, location_commitment: bytes, zkp_proof: str)

public_key and location_commitment are the raw 32-byte point encodings (any
bytes-like object); zkp_proof is the proof text "r|P", two hexadecimal
numbers. The constructor checks the shape of the record (the sizes and the
proof text), not whether the encodings are points: check() does that.
Addresses are immutable, compare equal when their three fields are equal,
hash, pickle, and turn into the tool's JSON line with to_json().)";

constexpr const char* kInitDoc =
    R"(__init__(self, public_key: bytes, location_commitment: bytes, zkp_proof: str) -> None

Raises ovrin.Error for an encoding that is not 32 bytes or a proof text that
is not "r|P" in hexadecimal, TypeError for a str in place of the bytes.)";

constexpr const char* kToDictDoc = R"(to_dict(self) -> dict[str, str]

The JSON record as a dict, the encodings in lower-case hexadecimal:
{"publicKey": hex, "locationCommitment": hex, "zkpProof": text}.)";

constexpr const char* kToJsonDoc = R"(to_json(self) -> str

The record as the JSON line that ovrin-tool generate writes, without the line
break: {"publicKey":"<64 hex>","locationCommitment":"<64 hex>",
"zkpProof":"<r>|<P>"}.)";

constexpr const char* kFromJsonDoc = R"(from_json(text: str | bytes) -> Address

Reads one JSON record, as to_json() and ovrin-tool write it. Blanks around it
(a line break) and keys besides the three are allowed, a key given twice is
not; the encodings may be in either case. Raises ovrin.Error naming what is
wrong.)";

constexpr const char* kCheckDoc =
    R"(check(address: Address, lat: float, lon: float, *, within: float | None = None) -> CheckResult

Whether the address commits to the cell of (lat, lon) at the address grid's
100 m: the location commitment minus the public key is the cell's location
point. What ovrin-tool check answers: the result is true for a match and
otherwise tells why ("another cell", with the distance in metres from
(lat, lon) to the cell the address commits to, or "no cell on Earth"). With
`within`, an address of a cell at most that many metres away matches too.
Finding the cell of a mismatch builds the table of locate() on first need.
The proof text is not read. Raises ovrin.Error for a coordinate out of range
or NaN, or when an encoding is not a valid point ("public key: ...",
"location commitment: ...").)";

constexpr const char* kCheckResultDoc =
    R"(What check() found: true for a match; otherwise the reason, and for
"another cell" the distance in metres to it. Immutable; results compare
equal when they say the same, and a result equals the bool of its match, as
check() gave before it told why.)";

constexpr std::string_view kCheckResult = "ovrin.CheckResult";

// Both branches are spelled as py::object because the conditional operator needs one common type,
// and a py::str and a py::none have none.
py::object OptionalText(const std::optional<std::string>& text) {
  return text ? py::object(py::str(*text)) : py::object(py::none());
}

py::object OptionalNumber(const std::optional<double>& number) {
  return number ? py::object(py::float_(*number)) : py::object(py::none());
}

// The reason and distance appear only when they are set. repr() quotes and escapes the reason and
// prints the distance as Python would: a mismatch may read <ovrin.CheckResult match=False
// reason='another cell' distance=250.0>.
std::string ResultRepr(const AddressVerdict& verdict) {
  std::string text = std::string("<ovrin.CheckResult match=") + (verdict.match ? "True" : "False");
  if (verdict.reason) text += " reason=" + py::repr(py::str(*verdict.reason)).cast<std::string>();
  if (verdict.distance) {
    text += " distance=" + py::repr(py::float_(*verdict.distance)).cast<std::string>();
  }
  return text + ">";
}

}  // namespace

// Both classes are final and expose read-only properties, so that neither a subclass nor an
// assignment can change what an object compares equal to after it has been used as a dict key.
void BindAddress(py::module_& module) {
  py::class_<AddressInfo>(module, "Address", kAddressDoc, py::is_final())
      .def(py::init(&MakeAddress), py::arg("public_key"), py::arg("location_commitment"),
           py::arg("zkp_proof"), kInitDoc)
      .def_property_readonly("public_key", AddressMethod([](const AddressInfo& info) {
                               // Wrapped in py::bytes on purpose: pybind11 turns a returned
                               // std::string into a str by decoding it as UTF-8, which fails for
                               // most raw encodings. The proof text below is returned as a plain
                               // string because it is meant to become a str.
                               return py::bytes(info.PublicKey);
                             }),
                             "The public key: a 32-byte Ed25519 point encoding.")
      .def_property_readonly("location_commitment", AddressMethod([](const AddressInfo& info) {
                               return py::bytes(info.LocationCommitment);
                             }),
                             "The commitment to the cell: a 32-byte Ed25519 point encoding.")
      .def_property_readonly(
          "zkp_proof", AddressMethod([](const AddressInfo& info) { return info.ZKPProof; }),
          "The proof text \"r|P\": two hexadecimal numbers, without leading zeros as made here.")
      .def("to_dict", AddressMethod([](const AddressInfo& info) {
             py::dict fields;
             // The position in kRecordKeys decides which field a key names: 0 is the public key, 1
             // the location commitment, 2 the proof text. Reordering that array would mislabel the
             // values here.
             fields[py::str(kRecordKeys[0])] = report::HexBytes(info.PublicKey);
             fields[py::str(kRecordKeys[1])] = report::HexBytes(info.LocationCommitment);
             fields[py::str(kRecordKeys[2])] = info.ZKPProof;
             return fields;
           }),
           kToDictDoc)
      .def("to_json", AddressMethod([](const AddressInfo& info) { return RecordJson(info); }),
           kToJsonDoc)
      .def_static(
          "from_json", [](const std::string& text) { return Value(ParseRecordJson(text)); },
          py::arg("text"), kFromJsonDoc)
      .def("__eq__",
           [](py::handle self, py::handle other) -> py::object {
             // NotImplemented lets Python ask the other operand and then fall back to identity, so
             // comparing an Address with a str gives False, not an exception.
             if (!py::isinstance<AddressInfo>(other))
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(AddressOf(self) == AddressOf(other));
           })
      .def("__hash__", AddressMethod([](const AddressInfo& info) { return py::hash(State(info)); }))
      .def("__repr__", AddressMethod(&Repr))
      // Pickled as a call of the constructor, which checks the fields again; every protocol
      // takes that form (pybind11's own state pickling fails in protocols 0 and 1).
      .def("__reduce__", [](const py::object& self) {
        return py::make_tuple(py::type::of(self), State(AddressOf(self)));
      });

  // No constructor is bound for this class, so calling CheckResult from Python raises TypeError;
  // instances come from check().
  py::class_<AddressVerdict>(module, "CheckResult", kCheckResultDoc, py::is_final())
      .def_property_readonly(
          "match",
          Method<AddressVerdict>(kCheckResult,
                                 [](const AddressVerdict& verdict) { return verdict.match; }),
          "Whether the address is of the cell (or within the distance).")
      .def_property_readonly("reason",
                             Method<AddressVerdict>(kCheckResult,
                                                    [](const AddressVerdict& verdict) {
                                                      return OptionalText(verdict.reason);
                                                    }),
                             R"("another cell" or "no cell on Earth"; None for a match.)")
      .def_property_readonly(
          "distance",
          Method<AddressVerdict>(
              kCheckResult,
              [](const AddressVerdict& verdict) { return OptionalNumber(verdict.distance); }),
          R"(The metres to the cell the address commits to, for "another cell"; else None.)")
      .def("__bool__",
           Method<AddressVerdict>(kCheckResult,
                                  [](const AddressVerdict& verdict) { return verdict.match; }))
      .def("__eq__",
           [](py::handle self, py::handle other) -> py::object {
             // A bool is handled before the type test, which would otherwise answer NotImplemented
             // for it. `result == True` therefore works as it would with a plain bool.
             const auto& verdict = Held<AddressVerdict>(self, kCheckResult);
             if (PyBool_Check(other.ptr()) != 0) {
               // Python has one True and one False object, so comparing pointers reads the value.
               // For a mismatch compared with False, both sides are false and the result is True.
               return py::bool_(verdict.match == (other.ptr() == Py_True));
             }
             if (!py::isinstance<AddressVerdict>(other))
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(verdict == Held<AddressVerdict>(other, kCheckResult));
           })
      // The hash of the bool it equals.
      .def("__hash__", Method<AddressVerdict>(kCheckResult,
                                              [](const AddressVerdict& verdict) {
                                                // Equal objects must have equal hashes, and a result
                                                // equals a bool, so the reason and distance cannot
                                                // enter the hash. Different mismatches share one
                                                // hash value, and a dict separates them through
                                                // __eq__.
                                                return py::hash(py::bool_(verdict.match));
                                              }))
      .def("__repr__", Method<AddressVerdict>(kCheckResult, &ResultRepr))
      // Immutable: a copy is the same object.
      .def("__copy__", [](const py::object& self) { return self; })
      .def("__deepcopy__", [](const py::object& self, const py::object& /*memo*/) { return self; });

  module.def(
      "check",
      [](py::handle object, double lat, double lon, std::optional<double> within) {
        // The reference points into the Python object. It stays valid while the interpreter is
        // released below, because the caller's arguments hold the object and its properties are
        // read-only.
        const AddressInfo& address = AddressOf(object);
        // A coordinate out of range, or NaN, is refused here, before a judge exists and any search
        // can start.
        Check(CheckCoordinate(lat, lon));
        Result<AddressVerdict> verdict;
        {
          // No Python object may be touched in this block. SharedLocator must be called with the
          // interpreter released, and it is passed as a function, not called here, so that the
          // table is not built before the judge asks for it.
          const py::gil_scoped_release release;
          AddressJudge judge(within, &SharedLocator);
          verdict = judge.Judge(address, Coordinate{.lat = lat, .lon = lon});
        }
        // Outside the block the interpreter is held again, which raising an error and building the
        // Python result both need.
        return Value(std::move(verdict));
      },
      py::arg("address"), py::arg("lat"), py::arg("lon"), py::kw_only(),
      py::arg("within") = py::none(), kCheckDoc);
}

}  // namespace ovrin::python
