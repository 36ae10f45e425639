#include "tool/geojson.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "ovrin/common/check.hpp"
#include "tool/json_object.hpp"
#include "tool/lines.hpp"
#include "tool/values.hpp"

namespace ovrin::tool {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kReadBytes = std::size_t{64} << 10;
// Entries parsed ahead of the one asked for.
constexpr std::size_t kQueued = 64;
constexpr char kRecordSeparator = '\x1e';

// The bytes of the input, read as the parser asks for them, with the line and column of each
// and a bound on how much the parser may take between two marks: past it the input seems to
// end, and the parser gives up.
class ByteSource {
 public:
  ByteSource(int fd, int wake, const std::atomic<bool>& stop)
      : fd_(fd), wake_(wake), stop_(stop), buffer_(kReadBytes) {}

  // The next byte, or -1 at the end (or past the bound, or once stopped).
  int Peek() {
    if (pos_ == end_ && !Fill()) return -1;
    if (consumed_ - mark_ > kMaxLineBytes) {
      overflow_ = true;
      return -1;
    }
    return static_cast<unsigned char>(buffer_[pos_]);
  }

  void Advance() {
    const char c = buffer_[pos_++];
    ++consumed_;
    if (capture_.size() < kKeptInputBytes) capture_ += c;
    if (c == '\n') {
      ++line_;
      lineStart_ = consumed_;
    }
  }

  // The bound starts again from here.
  void Mark() { mark_ = consumed_; }
  // What is read from here on is kept (up to kKeptInputBytes), starting with `start`.
  void Capture(std::string_view start) { capture_ = start; }
  [[nodiscard]] const std::string& Captured() const { return capture_; }

  [[nodiscard]] std::uint64_t Line() const { return line_; }
  // The column of the byte read last, from 1.
  [[nodiscard]] std::uint64_t Column() const { return consumed_ - lineStart_; }
  [[nodiscard]] bool AtLineStart() const { return consumed_ == lineStart_; }
  [[nodiscard]] bool LastWasLineFeed() const { return consumed_ > 0 && consumed_ == lineStart_; }
  [[nodiscard]] bool Overflowed() const { return overflow_; }
  [[nodiscard]] const std::optional<std::string>& ReadError() const { return error_; }
  [[nodiscard]] std::uint64_t Consumed() const { return consumed_; }

 private:
  bool Fill() {
    if (ended_) return false;
    for (;;) {
      if (stop_.load()) return false;
      // Waits for input or for the reader to be dropped, which may not wait for a pipe.
      pollfd fds[2] = {{.fd = fd_, .events = POLLIN, .revents = 0},
                       {.fd = wake_, .events = POLLIN, .revents = 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        error_ = std::strerror(errno);
        return false;
      }
      if (stop_.load()) return false;
      const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        error_ = std::strerror(errno);
        return false;
      }
      if (n == 0) {
        ended_ = true;
        return false;
      }
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  int fd_, wake_;
  const std::atomic<bool>& stop_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  bool ended_ = false, overflow_ = false;
  std::optional<std::string> error_;
  std::uint64_t consumed_ = 0, mark_ = 0, line_ = 1, lineStart_ = 0;
  std::string capture_;
};

// The parser's view of a ByteSource: an input iterator, which the default one is the end of.
class SourceIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  SourceIterator() = default;
  explicit SourceIterator(ByteSource* source) : source_(source) {}
  char operator*() const { return static_cast<char>(source_->Peek()); }
  SourceIterator& operator++() {
    source_->Advance();
    return *this;
  }
  bool operator==(const SourceIterator& other) const { return AtEnd() == other.AtEnd(); }

 private:
  [[nodiscard]] bool AtEnd() const { return source_ == nullptr || source_->Peek() < 0; }
  ByteSource* source_ = nullptr;
};

// What one Feature held of what is read from it.
struct Feature {
  std::uint64_t line = 0;
  std::optional<std::string> type{};
  bool geometry = false, nullGeometry = false;
  std::optional<std::string> geometryType{};
  std::vector<double> coordinates{};
  bool badCoordinates = false;  // not a flat array of numbers
  std::optional<std::string> id{}, propertyId{}, publicKey{}, locationCommitment{};
  std::optional<std::string> fault{};
};

enum class Role { kTop, kFeatures, kFeature, kGeometry, kCoordinates, kProperties, kIgnored };

struct Frame {
  Role role;
  std::string key;        // the member being read, in an object
  std::uint8_t seen = 0;  // the members read so far that the reader takes (MemberBits)
};

// The members of an object of `role` that the reader takes, one bit each, that `key` is; none
// for a member it ignores. Each may be given once only: with two, readers could disagree on
// which one counts (a parse that keeps the last would find other coordinates than this one).
std::uint8_t MemberBits(Role role, std::string_view key, std::string_view idProperty) {
  const auto bitOf = [&](std::initializer_list<std::string_view> names) {
    std::uint8_t bits = 0, bit = 1;
    for (const std::string_view name : names) {
      if (key == name && !name.empty()) bits |= bit;
      bit = static_cast<std::uint8_t>(bit << 1);
    }
    return bits;
  };
  switch (role) {
    case Role::kTop:
    case Role::kFeature:
      return bitOf({"type", "id", "geometry", "properties", "features"});
    case Role::kGeometry:
      return bitOf({"type", "coordinates"});
    case Role::kProperties:
      return bitOf({"publicKey", "locationCommitment", idProperty});
    default:
      return 0;
  }
}

// A number's text as the input had it: an integer's digits, a float's own token.
std::string IntegerText(std::int64_t value) { return std::to_string(value); }

class GeoJsonReader;

// The parser's events for one top-level JSON text: a Feature, or a FeatureCollection whose
// Features are handed on one by one as each ends.
class Handler final : public nlohmann::json_sax<Json> {
 public:
  Handler(GeoJsonReader& reader, ByteSource& source) : reader_(reader), source_(source) {}

  bool null() override { return Scalar(Kind::kNull, {}, 0); }
  bool boolean(bool /*value*/) override { return Scalar(Kind::kOther, {}, 0); }
  bool number_integer(number_integer_t value) override {
    return Scalar(Kind::kNumber, IntegerText(value), static_cast<double>(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Scalar(Kind::kNumber, std::to_string(value), static_cast<double>(value));
  }
  bool number_float(number_float_t value, const string_t& text) override {
    return Scalar(Kind::kNumber, text, value);
  }
  bool string(string_t& value) override { return Scalar(Kind::kString, std::move(value), 0); }
  bool binary(binary_t& /*value*/) override { return Scalar(Kind::kOther, {}, 0); }
  bool start_object(std::size_t /*elements*/) override { return Open(true); }
  bool key(string_t& key) override;
  bool end_object() override { return Close(); }
  bool start_array(std::size_t /*elements*/) override { return Open(false); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception& exception) override;

  // Whether the text failed on the line it started on, and may be skipped to the next line.
  [[nodiscard]] bool Resync() const { return resync_; }
  [[nodiscard]] bool Fatal() const { return fatal_.has_value(); }
  [[nodiscard]] const std::optional<Error>& FatalError() const { return fatal_; }
  [[nodiscard]] std::string Reason() const { return reason_; }
  void Start(std::uint64_t line, bool atLineStart) {
    textLine_ = line;
    atLineStart_ = atLineStart;
  }

 private:
  enum class Kind { kNull, kNumber, kString, kOther };

  Feature& Current() { return inFeature_ ? feature_ : top_; }
  [[nodiscard]] Role Parent() const {
    return frames_.empty() ? Role::kIgnored : frames_.back().role;
  }
  [[nodiscard]] const std::string& Key() const { return frames_.back().key; }

  // Outside a Feature, the bound on what the parser takes runs from event to event.
  bool Moved() {
    if (!inFeature_) source_.Mark();
    return true;
  }

  bool Scalar(Kind kind, std::string text, double number);
  bool Open(bool object);
  bool Close();
  bool Emit(const Feature& feature);

  GeoJsonReader& reader_;
  ByteSource& source_;
  std::vector<Frame> frames_;
  Feature top_, feature_;
  bool inFeature_ = false;
  bool collection_ = false;  // this text is a FeatureCollection
  std::uint64_t textLine_ = 0;
  bool atLineStart_ = false;
  bool resync_ = false;
  std::optional<Error> fatal_;
  std::string reason_;
};

class GeoJsonReader final : public EntryReader {
 public:
  GeoJsonReader(int fd, bool owned, std::string name, const InputOptions& options)
      : fd_(fd),
        owned_(owned),
        name_(std::move(name)),
        options_(options),
        idProperty_(options.idProperty.value_or("")),
        wake_(::eventfd(0, EFD_CLOEXEC)),
        thread_([this] { Produce(); }) {}

  GeoJsonReader(const GeoJsonReader&) = delete;
  GeoJsonReader& operator=(const GeoJsonReader&) = delete;

  ~GeoJsonReader() override {
    stop_.store(true);
    if (wake_ >= 0) (void)::eventfd_write(wake_, 1);
    {
      const std::lock_guard lock(mutex_);
      room_.notify_all();
    }
    thread_.join();
    if (wake_ >= 0) ::close(wake_);
    if (owned_) ::close(fd_);
  }

  Result<std::optional<Entry>> Next() override {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || done_; });
    if (!queue_.empty()) {
      Entry entry = std::move(queue_.front());
      queue_.pop_front();
      room_.notify_one();
      return entry;
    }
    if (failure_) return std::unexpected(*failure_);
    return std::nullopt;
  }

  [[nodiscard]] bool CarriesIds() const override { return true; }
  [[nodiscard]] const std::string& Name() const override { return name_; }

  // Hands an entry on, waiting for room; false once the reader is being dropped.
  bool Push(Entry entry) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < kQueued || stop_.load(); });
    if (stop_.load()) return false;
    queue_.push_back(std::move(entry));
    ready_.notify_one();
    return true;
  }

  // The fields of a Feature, or what is wrong with it.
  [[nodiscard]] Result<Fields> FieldsOf(const Feature& feature) const;

  void SawCollection() { collection_ = true; }
  // The property asked for as the id; empty for a Feature's own "id".
  [[nodiscard]] const std::string& IdProperty() const { return idProperty_; }
  [[nodiscard]] bool Collection() const { return collection_; }
  [[nodiscard]] std::string Place(std::uint64_t line) const { return Where(line); }

 private:
  void Produce() noexcept;
  void Finish(std::optional<Error> failure) {
    const std::lock_guard lock(mutex_);
    done_ = true;
    failure_ = std::move(failure);
    ready_.notify_all();
  }

  int fd_;
  bool owned_;
  std::string name_;
  InputOptions options_;
  std::string idProperty_;
  int wake_;
  std::atomic<bool> stop_{false};
  bool collection_ = false;  // on the producing thread only

  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<Entry> queue_;
  bool done_ = false;
  std::optional<Error> failure_;
  std::thread thread_;  // last: it starts once everything else is in place
};

bool Handler::Open(bool object) {
  const Role parent = Parent();
  Role role = Role::kIgnored;
  if (frames_.empty()) {
    role = Role::kTop;
    top_ = Feature{.line = source_.Line()};
    if (!object) top_.fault = "not a GeoJSON object";
  } else if (parent == Role::kFeatures) {
    if (object) {
      role = Role::kFeature;
      inFeature_ = true;
      feature_ = Feature{.line = source_.Line()};
      source_.Capture("{");
      source_.Mark();
    } else {
      Feature bad{.line = source_.Line()};
      bad.fault = "not a GeoJSON object";
      if (!Emit(bad)) return false;
    }
  } else if (parent == Role::kTop || parent == Role::kFeature) {
    const std::string& key = Key();
    Feature& feature = Current();
    if (key == "features" && parent == Role::kTop && !object) {
      role = Role::kFeatures;
      collection_ = true;
      reader_.SawCollection();
    } else if (key == "geometry") {
      feature.geometry = true;
      if (object) {
        role = Role::kGeometry;
      } else {
        feature.fault = "\"geometry\" is not an object";
      }
    } else if (key == "properties" && object) {
      role = Role::kProperties;
    } else if (key == "id") {
      feature.fault = "\"id\" is neither a string nor a number";
    }
  } else if (parent == Role::kGeometry) {
    if (Key() == "coordinates") {
      if (object) {
        Current().badCoordinates = true;
      } else {
        role = Role::kCoordinates;
      }
    }
  } else if (parent == Role::kCoordinates) {
    Current().badCoordinates = true;
  } else if (parent == Role::kProperties && Key() == reader_.IdProperty()) {
    Current().fault = "property " + Quoted(Key()) + " is neither a string nor a number";
  }
  if (frames_.size() == kMaxJsonDepth) {
    fatal_ = Error{reader_.Place(source_.Line()) + ": JSON nested deeper than " +
                   std::to_string(kMaxJsonDepth) + " levels"};
    return false;
  }
  frames_.push_back({role, {}});
  return Moved();
}

bool Handler::key(string_t& key) {
  Frame& frame = frames_.back();
  const std::uint8_t bits = MemberBits(frame.role, key, reader_.IdProperty());
  if ((frame.seen & bits) != 0) {
    // Features may have been handed on from the first "features" already: the input ends.
    if (frame.role == Role::kTop && (key == "features" || key == "type")) {
      fatal_ = Error{reader_.Place(source_.Line()) + ": duplicate key " + Quoted(key)};
      return false;
    }
    Current().fault = "duplicate key " + Quoted(key);
  }
  frame.seen |= bits;
  frame.key = std::move(key);
  return Moved();
}

bool Handler::Close() {
  const Role role = frames_.back().role;
  frames_.pop_back();
  if (role == Role::kFeature) {
    inFeature_ = false;
    if (!Emit(feature_)) return false;
  } else if (role == Role::kTop) {
    const bool collection = collection_ || top_.type == "FeatureCollection";
    if (collection && top_.type.has_value() && top_.type != "FeatureCollection") {
      fatal_ = Error{reader_.Place(top_.line) + ": " + Quoted(*top_.type) +
                     " holds \"features\": not a FeatureCollection"};
      return false;
    }
    // A collection without its array of Features holds none that could be shown: that is no
    // input, not an empty one.
    if (collection && !collection_) {
      fatal_ =
          Error{reader_.Place(top_.line) + ": a FeatureCollection without a \"features\" array"};
      return false;
    }
    if (collection) {
      reader_.SawCollection();
    } else if (!Emit(top_)) {
      return false;
    }
  }
  return Moved();
}

bool Handler::Scalar(Kind kind, std::string text, double number) {
  const Role parent = Parent();
  if (frames_.empty()) {
    Feature bad{.line = source_.Line()};
    bad.fault = "not a GeoJSON object";
    return Emit(bad) && Moved();
  }
  Feature& feature = Current();
  const std::string& key = Key();
  switch (parent) {
    case Role::kFeatures: {
      Feature bad{.line = source_.Line()};
      bad.fault = "not a GeoJSON object";
      if (!Emit(bad)) return false;
      break;
    }
    case Role::kTop:
    case Role::kFeature:
      if (key == "type") {
        if (kind == Kind::kString) {
          feature.type = std::move(text);
        } else {
          feature.fault = "\"type\" is not a string";
        }
      } else if (key == "id") {
        if (kind == Kind::kString || kind == Kind::kNumber) {
          feature.id = std::move(text);
        } else if (kind != Kind::kNull) {
          feature.fault = "\"id\" is neither a string nor a number";
        }
      } else if (key == "geometry") {
        feature.geometry = true;
        if (kind == Kind::kNull) {
          feature.nullGeometry = true;
        } else {
          feature.fault = "\"geometry\" is not an object";
        }
      }
      break;
    case Role::kGeometry:
      if (key == "type" && kind == Kind::kString) feature.geometryType = std::move(text);
      break;
    case Role::kCoordinates:
      if (kind == Kind::kNumber) {
        feature.coordinates.push_back(number);
      } else {
        feature.badCoordinates = true;
      }
      break;
    case Role::kProperties:
      if (key == reader_.IdProperty()) {
        if (kind == Kind::kString || kind == Kind::kNumber) {
          feature.propertyId = text;
        } else if (kind != Kind::kNull) {
          feature.fault = "property " + Quoted(key) + " is neither a string nor a number";
        }
      }
      if (kind == Kind::kString && key == "publicKey") {
        feature.publicKey = std::move(text);
      } else if (kind == Kind::kString && key == "locationCommitment") {
        feature.locationCommitment = std::move(text);
      }
      break;
    case Role::kIgnored:
      break;
  }
  return Moved();
}

bool Handler::Emit(const Feature& feature) {
  Entry entry{
      .line = feature.line, .input = source_.Captured(), .fields = reader_.FieldsOf(feature)};
  if (!reader_.Push(std::move(entry))) return false;
  source_.Mark();
  return true;
}

bool Handler::parse_error(std::size_t /*position*/, const std::string& lastToken,
                          const nlohmann::detail::exception& exception) {
  if (source_.Overflowed()) {
    fatal_ = Error{inFeature_ ? reader_.Place(feature_.line) + ": a Feature longer than 1 MiB"
                              : reader_.Place(source_.Line()) + ": longer than 1 MiB"};
    return false;
  }
  if (const auto& error = source_.ReadError()) {
    fatal_ = Error{"cannot read " + reader_.Name() + ": " + *error};
    return false;
  }
  std::string reason = "JSON at column " + std::to_string(source_.Column()) + ": " +
                       JsonErrorReason(exception.what(), lastToken, Quoted(lastToken));
  if (exception.id == 406) {
    reason = "JSON at column " + std::to_string(source_.Column()) + ": " + Quoted(lastToken) +
             " is out of range";
  }
  // One Feature a line: a line that is not JSON is a bad line like any other.
  if (atLineStart_ && !reader_.Collection() &&
      (source_.Line() == textLine_ ||
       (source_.LastWasLineFeed() && source_.Line() == textLine_ + 1))) {
    resync_ = true;
    reason_ = std::move(reason);
    return false;
  }
  fatal_ = Error{reader_.Place(source_.Line()) + ": " + reason};
  return false;
}

Result<Fields> GeoJsonReader::FieldsOf(const Feature& feature) const {
  if (feature.fault) return Fail(*feature.fault);
  if (feature.type != "Feature") {
    if (!feature.type) return Fail("not a GeoJSON Feature: no \"type\"");
    return Fail(Quoted(*feature.type) + " is not a Feature");
  }
  Fields fields;
  if (options_.coordinate) {
    if (!feature.geometry) return Fail("no \"geometry\"");
    if (feature.nullGeometry) return Fail("the geometry is null");
    if (!feature.geometryType) return Fail("a geometry without a \"type\"");
    if (*feature.geometryType != "Point") {
      return Fail("a " + Quoted(*feature.geometryType) + " geometry, not a \"Point\"");
    }
    const std::vector<double>& c = feature.coordinates;
    if (feature.badCoordinates || c.size() < 2 || c.size() > 3) {
      return Fail("the coordinates are not [longitude, latitude]");
    }
    auto coordinate = CheckedCoordinate(c[1], c[0]);
    if (!coordinate) return std::unexpected(coordinate.error());
    fields.coordinate = *coordinate;
  }
  const std::optional<std::string>& id = options_.idProperty ? feature.propertyId : feature.id;
  if (id) {
    auto checked = CheckedId(*id);
    if (!checked) return std::unexpected(checked.error());
    fields.id = std::move(*checked);
  }
  if (options_.record) {
    const auto hex = [](const std::optional<std::string>& text,
                        std::string_view key) -> Result<std::string> {
      if (!text) return Fail("no " + Quoted(key) + " property");
      auto bytes = DecodeHex(*text, 32);
      if (!bytes) return Wrap(key, bytes.error());
      return bytes;
    };
    auto publicKey = hex(feature.publicKey, "publicKey");
    if (!publicKey) return std::unexpected(publicKey.error());
    auto commitment = hex(feature.locationCommitment, "locationCommitment");
    if (!commitment) return std::unexpected(commitment.error());
    fields.record = {std::move(*publicKey), std::move(*commitment)};
  }
  return fields;
}

void GeoJsonReader::Produce() noexcept {
  std::optional<Error> failure;
  try {
    ByteSource source(fd_, wake_, stop_);
    bool any = false;
    for (;;) {
      // Between two texts: blanks, the record separators of a text sequence, a byte order mark
      // at the very start.
      int c = source.Peek();
      if (source.Consumed() == 0 && c == 0xEF) {
        source.Advance();
        for (const int mark : {0xBB, 0xBF}) {
          if (source.Peek() != mark) break;
          source.Advance();
        }
        c = source.Peek();
      }
      while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == kRecordSeparator) {
        source.Advance();
        source.Mark();
        c = source.Peek();
      }
      if (c < 0) break;
      any = true;
      source.Capture({});
      Handler handler(*this, source);
      handler.Start(source.Line(), source.AtLineStart());
      const std::uint64_t line = source.Line();
      if (Json::sax_parse(SourceIterator(&source), SourceIterator(), &handler,
                          nlohmann::json::input_format_t::json, false)) {
        continue;
      }
      if (stop_.load()) break;
      if (handler.Fatal()) {
        failure = handler.FatalError();
        break;
      }
      if (!handler.Resync()) break;  // stopped while handing an entry on
      while (!source.LastWasLineFeed() && source.Peek() >= 0) source.Advance();
      if (!Push(
              Entry{.line = line, .input = source.Captured(), .fields = Fail(handler.Reason())})) {
        break;
      }
    }
    if (!failure && !any && !stop_.load()) {
      failure = Error{name_ + ": empty, no GeoJSON Feature or FeatureCollection"};
    }
    if (!failure && source.ReadError())
      failure = Error{"cannot read " + name_ + ": " + *source.ReadError()};
  } catch (const std::bad_alloc&) {
    failure = Error{"out of memory"};
  } catch (const std::exception& error) {
    failure = Error{error.what()};
  }
  Finish(std::move(failure));
}

}  // namespace

std::unique_ptr<EntryReader> ReadGeoJson(int fd, bool owned, std::string name,
                                         const InputOptions& options) {
  return std::make_unique<GeoJsonReader>(fd, owned, std::move(name), options);
}

}  // namespace ovrin::tool
