#include "core/Lexicon.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>

#include "core/Format.h"
#include "core/Sha1.h"

namespace zelvora {

namespace {

constexpr std::string_view kFailureKey = "failure reason";
constexpr std::size_t kFailureBufferSize = 256;

// Memory budget of one Parse: key path bytes plus a fixed cost per entry may not pass
// kBudgetPerInputByte times the input length plus kBudgetBase. Real documents stay far below
// it (a metainfo costs about ten times its size); nested containers with long keys would
// otherwise repeat their prefix in every entry and grow without bound.
constexpr uint64_t kBudgetPerInputByte = 32;
constexpr uint64_t kBudgetBase = uint64_t{1} << 20;
constexpr uint64_t kCostPerEntry = 32;

inline bool IsDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

inline bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Standard decimal reading as atoi does it: leading white space, an optional sign, digits up to
// the first non-digit, 0 without digits. Accumulated in 64-bit arithmetic that wraps; the
// 32-bit reading is the low half of the same number.
uint64_t ReadDecimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    uint64_t value = 0;
    for (; i < text.size() && IsDigit(static_cast<uint8_t>(text[i])); ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    return negative ? uint64_t{0} - value : value;
}

}  // namespace

// One run of Lexicon::Parse. The reading rules are those of the recursive reference reader
// (a value, a dictionary body, a list body, all steered by one shared key flag), driven by an
// explicit stack of open containers so that deep nesting cannot exhaust the call stack.
class Lexicon::Reader {
  public:
    Reader(Lexicon& lexicon, const uint8_t* input, std::size_t length)
        : lexicon_(lexicon),
          in_(input),
          len_(input != nullptr ? length : 0),
          budget_(kBudgetBase + kBudgetPerInputByte * static_cast<uint64_t>(len_)) {}

    void Run() {
        pos_ = 0;
        keyFlag_ = true;
        BeginValue();
        while (!frames_.empty()) {
            Frame& frame = frames_.back();
            if (pos_ < len_ && in_[pos_] != 'e') {
                if (frame.list) {
                    // Each item of a list is read as the value of its index.
                    keyFlag_ = false;
                    SetIndexKey(frame.items);
                    ++frame.items;
                }
                BeginValue();
            } else {
                CloseContainer();
            }
        }
    }

  private:
    struct Frame {
        bool list = false;
        bool restore = false;   // read as the value of a key: restore prefix and key after it
        bool hashInfo = false;  // the dictionary under the key "info": hash its bytes
        std::size_t prefixLength = 0;
        std::size_t start = 0;  // offset of the "d" of an "info" dictionary
        uint32_t items = 0;
        std::string savedKey;
    };

    // Reads one value at the position: a scalar completely, a container by opening its frame.
    void BeginValue() {
        if (pos_ >= len_) {
            Unexpected(pos_);
            return;
        }
        const uint8_t c = in_[pos_];
        if (c == 'd' || c == 'l') {
            OpenContainer(c == 'l');
        } else if (c == 'i') {
            ReadInteger();
        } else if (IsDigit(c)) {
            ReadString();
        } else {
            Unexpected(pos_);
        }
    }

    void OpenContainer(bool list) {
        if (frames_.size() >= static_cast<std::size_t>(kMaxDepth)) {
            Unexpected(pos_);
            return;
        }
        Frame frame;
        frame.list = list;
        if (!keyFlag_) {
            // The container is the value of the current key K: its contents get prefix P+K+".".
            keyFlag_ = true;
            frame.restore = true;
            frame.prefixLength = prefix_.size();
            frame.savedKey = currentKey_;
            frame.hashInfo = !list && currentKey_ == "info";
            frame.start = pos_;
            prefix_ += currentKey_;
            prefix_ += '.';
        }
        ++pos_;  // the "d" or "l"
        frames_.push_back(std::move(frame));
    }

    void CloseContainer() {
        Frame& frame = frames_.back();
        if (frame.list) {
            char digits[16];
            const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, frame.items);
            (void)ec;
            std::string key;
            key.reserve(prefix_.size() + 5);
            key += prefix_;
            key += "count";
            const std::size_t n = static_cast<std::size_t>(end - digits);
            AddEntry(std::move(key), reinterpret_cast<const uint8_t*>(digits), n, n,
                     static_cast<int32_t>(n));
        }
        ++pos_;  // the "e" (or one past the end of a container the input cut short)
        if (frame.hashInfo) {
            const std::size_t end = std::min(pos_, len_);
            const Sha1Hash hash = Sha1Of(in_ + frame.start, end - frame.start);
            std::copy(hash.begin(), hash.end(), lexicon_.infoHash_.begin());
        }
        if (frame.restore) {
            prefix_.resize(frame.prefixLength);
            currentKey_ = std::move(frame.savedKey);
        }
        frames_.pop_back();
    }

    void ReadString() {
        // The declared length: digits up to the ":" (other bytes are skipped).
        std::size_t p = pos_;
        uint64_t declared = 0;
        for (; p < len_ && in_[p] != ':'; ++p) {
            if (IsDigit(in_[p]) && declared <= len_) {
                declared = declared * 10 + static_cast<uint64_t>(in_[p] - '0');
            }
        }
        ++p;  // the ":"
        const std::size_t available = p <= len_ ? len_ - p : 0;
        if (p > len_ || declared > available ||
            declared >= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
            // The string would run past the end of the input: a fault, never a read beyond it.
            Unexpected(pos_);
            return;
        }
        const std::size_t n = static_cast<std::size_t>(declared);
        const uint8_t* data = in_ + p;
        pos_ = p + n;
        if (keyFlag_) {
            const void* nul = std::memchr(data, 0, n);
            const std::size_t keyLength =
                nul != nullptr ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - data)
                               : n;
            currentKey_.assign(reinterpret_cast<const char*>(data), keyLength);
        } else {
            AddEntry(ValueKey(), data, n, n, static_cast<int32_t>(n));
        }
        keyFlag_ = !keyFlag_;
    }

    void ReadInteger() {
        std::size_t p = pos_ + 1;  // the "i"
        const std::size_t first = p;
        bool negative = false;
        if (p < len_ && in_[p] == '-') {
            negative = true;
            ++p;
        }
        uint64_t magnitude = 0;
        for (; p < len_ && in_[p] != 'e'; ++p) {
            // Bytes other than digits are skipped.
            if (IsDigit(in_[p]))
                magnitude = magnitude * 10 + static_cast<uint64_t>(in_[p] - '0');
        }
        const std::size_t chars = p - first;
        pos_ = p + 1;  // the "e"
        // The full value is kept (file lengths exceed 32 bits); GetInt gives its 32-bit reading.
        const auto value = static_cast<int64_t>(negative ? uint64_t{0} - magnitude : magnitude);
        char text[24];
        const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
        (void)ec;
        const std::size_t textLength = static_cast<std::size_t>(end - text);
        const int32_t length = static_cast<int32_t>(
            std::min<std::size_t>(chars + 1, std::numeric_limits<int32_t>::max() - 1));
        // The buffer holds at least `length` bytes so that GetBytes never reads past it.
        const std::size_t buffer = std::max(textLength, static_cast<std::size_t>(length));
        AddEntry(ValueKey(), reinterpret_cast<const uint8_t*>(text), textLength, buffer, length);
        keyFlag_ = true;
    }

    void Unexpected(std::size_t at) {
        pos_ = len_;
        AddFailure(at);
        pos_ = len_ + 1;  // every enclosing loop ends
    }

    std::string ValueKey() const {
        std::string key;
        key.reserve(prefix_.size() + currentKey_.size());
        key += prefix_;
        key += currentKey_;
        return key;
    }

    void SetIndexKey(uint32_t index) {
        char digits[16];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index);
        (void)ec;
        currentKey_.assign(digits, end);
    }

    // Appends an entry whose value buffer has `bufferSize` + 1 bytes: `size` bytes copied from
    // `bytes`, zeros after them.
    void AddEntry(std::string key, const uint8_t* bytes, std::size_t size, std::size_t bufferSize,
                  int32_t length) {
        if (stopped_)
            return;
        spent_ += key.size() + kCostPerEntry;
        if (spent_ > budget_) {
            // Nothing more is added; the fault is reported unless one already was.
            stopped_ = true;
            if (!failed_)
                AddFailure(pos_);
            pos_ = len_ + 1;
            return;
        }
        TrackedPtr<KV> entry = MakeTracked<KV>("KV");
        entry->key = std::move(key);
        entry->value.Reset("char", bufferSize + 1);
        if (size > 0)
            std::memcpy(entry->value.data(), bytes, size);
        entry->length = length;
        lexicon_.Append(std::move(entry));
    }

    void AddFailure(std::size_t at) {
        const std::string text = StringPrintf("Corrupted Data: Unexpected Token at byte %llu",
                                              static_cast<unsigned long long>(at));
        TrackedPtr<KV> entry = MakeTracked<KV>("KV");
        entry->key = kFailureKey;
        entry->value.Reset("char", kFailureBufferSize + 1);
        std::memcpy(entry->value.data(), text.data(),
                    std::min(text.size(), kFailureBufferSize - 1));
        entry->length = static_cast<int32_t>(kFailureBufferSize);
        lexicon_.Append(std::move(entry));
        failed_ = true;
    }

    Lexicon& lexicon_;
    const uint8_t* in_;
    std::size_t len_;
    std::size_t pos_ = 0;
    bool keyFlag_ = true;
    std::string prefix_;
    std::string currentKey_;
    std::vector<Frame> frames_;
    uint64_t budget_;
    uint64_t spent_ = 0;
    bool stopped_ = false;  // the budget is spent: no further entries
    bool failed_ = false;   // a "failure reason" entry has been added
};

void Lexicon::GrowIndex() {
    std::vector<IndexSlot> old = std::move(index_);
    index_.assign(old.empty() ? 64 : old.size() * 2, IndexSlot{});
    const std::size_t mask = index_.size() - 1;
    for (const IndexSlot& slot : old) {
        if (slot.entry == nullptr)
            continue;
        std::size_t i = slot.hash & mask;
        while (index_[i].entry != nullptr)
            i = (i + 1) & mask;
        index_[i] = slot;
    }
}

void Lexicon::Append(TrackedPtr<KV> entry) {
    if ((indexed_ + 1) * 2 > index_.size())
        GrowIndex();
    const std::size_t hash = std::hash<std::string_view>{}(entry->key);
    const std::size_t mask = index_.size() - 1;
    std::size_t i = hash & mask;
    for (;; i = (i + 1) & mask) {
        IndexSlot& slot = index_[i];
        if (slot.entry == nullptr) {
            slot.hash = hash;
            slot.entry = entry.get();
            ++indexed_;
            break;
        }
        if (slot.hash == hash && slot.entry->key == entry->key)
            break;  // an earlier entry has this key path: it stays the one found
    }
    entries_.push_back(std::move(entry));
}

void Lexicon::Parse(const uint8_t* input, std::size_t length) {
    Reader reader(*this, input, length);
    reader.Run();
}

const KV* Lexicon::Find(std::string_view keyPath) const {
    if (index_.empty())
        return nullptr;
    const std::size_t hash = std::hash<std::string_view>{}(keyPath);
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const IndexSlot& slot = index_[i];
        if (slot.entry == nullptr)
            return nullptr;
        if (slot.hash == hash && slot.entry->key == keyPath)
            return slot.entry;
    }
}

int32_t Lexicon::GetInt(std::string_view keyPath) const {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(GetInt64(keyPath))));
}

int64_t Lexicon::GetInt64(std::string_view keyPath) const {
    const KV* entry = Find(keyPath);
    if (entry == nullptr)
        return 0;
    return static_cast<int64_t>(ReadDecimal(entry->Text()));
}

std::string Lexicon::GetString(std::string_view keyPath) const {
    const KV* entry = Find(keyPath);
    if (entry == nullptr)
        return {};
    return std::string(entry->Text());
}

bool Lexicon::GetBytes(std::string_view keyPath, uint8_t* destination, std::size_t capacity) const {
    const KV* entry = Find(keyPath);
    if (entry == nullptr)
        return true;
    const std::string_view bytes = entry->Bytes();
    if (bytes.size() > capacity)
        return false;
    if (bytes.empty())
        return true;
    if (destination == nullptr)
        return false;
    std::memcpy(destination, bytes.data(), bytes.size());
    return true;
}

}  // namespace zelvora
