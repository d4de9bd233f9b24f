/*
 * Reads the app download endpoint's JSON body into a DownloadResponse in one strict pass over the
 * text, with nothing built but the response itself. Parser keeps the input view, a cursor `pos_`
 * and the first error message; every grammar method moves `pos_` forward and returns false on
 * failure, and document() turns the stored message into the failed result. Known members of each
 * entry are read into it, with the `files` array recognised only at the top, and every other
 * member is checked and skipped through value(). The data strings stay views into the body unless
 * they contain an escape.
 */
#include "transfer/download_response.h"

#include <cstring>

#include "common/utf8.h"
#include "common/wipe.h"

namespace corvane::transfer {

// Wipes `owned_` whatever `copied_` says, so an unescaped copy is still cleared after set_view has
// turned the text back into a view.
void JsonText::wipe_copy() noexcept { corvane::wipe(owned_); }

namespace {

// Bounds how deeply value() recurses into skipped members; the known structure (top object, files
// array, entries) is not counted.
constexpr int kMaxDepth = 128;

// Where a string's value goes.
enum class Into { Skip, Copy, Text };

// `pos_` and `error_` are never reset, so each body needs a fresh Parser, which is what
// parse_download_response builds.
class Parser {
public:
    explicit Parser(std::string_view in) : in_(in) {}

    // Only the top-level call passes `&out.files`, so a "files" member inside an entry is treated
    // as unknown and skipped.
    Result<DownloadResponse> document() {
        DownloadResponse out;
        whitespace();
        if (at_end()) return fail_now("unexpected end of the text");
        if (in_[pos_] != '{') return fail_now("expected a JSON object");
        if (!entry_object(out.top, "", &out.files)) return std::unexpected(error_);
        whitespace();
        if (!at_end()) return fail_now("trailing characters");
        return out;
    }

private:
    // --- errors ---------------------------------------------------------------------------------
    std::unexpected<std::string> fail_now(std::string_view what) {
        // Overwrites unconditionally; it is called only from document(), where no earlier message
        // can be pending.
        error_ = std::string(what) + where();
        return std::unexpected(error_);
    }
    // Keeps the first message: the innermost failure records its position, and the callers that
    // then return false leave it alone.
    bool fail_here(std::string_view what) {
        if (error_.empty()) error_ = std::string(what) + where();
        return false;
    }
    // For whole-member errors (duplicate, missing, wrong type), which carry the member's name
    // instead of a position.
    bool fail_plain(std::string what) {
        if (error_.empty()) error_ = std::move(what);
        return false;
    }
    std::string where() const {
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < pos_ && i < in_.size(); ++i) {
            if (in_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return " at line " + std::to_string(line) + " column " + std::to_string(column);
    }

    // --- the grammar ----------------------------------------------------------------------------
    bool at_end() const { return pos_ >= in_.size(); }

    // Only JSON's four whitespace characters; anything else, such as a form feed, is left for the
    // grammar to reject.
    void whitespace() {
        while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\n' || in_[pos_] == '\r' || in_[pos_] == '\t'))
            ++pos_;
    }

    bool expect(char c) {
        whitespace();
        if (at_end()) return fail_here("unexpected end of the text");
        if (in_[pos_] != c) return fail_here(std::string("expected '") + c + "'");
        ++pos_;
        return true;
    }

    // What follows a member or an element: ',' (more follow) or the closing bracket.
    enum class Next { More, Done, Failed };
    // A trailing comma passes here and fails at the next step: "{\"a\":1,}" gives "expected a
    // string key", "[1,]" gives "expected a value".
    Next separator(char close) {
        whitespace();
        if (at_end()) return fail_here("unexpected end of the text"), Next::Failed;
        if (in_[pos_] == ',') {
            ++pos_;
            return Next::More;
        }
        if (in_[pos_] == close) {
            ++pos_;
            return Next::Done;
        }
        return fail_here(std::string("expected ',' or '") + close + "'"), Next::Failed;
    }

    // An object at pos_ (its '{'): for each member, on_member(key) is called with pos_ at the value,
    // which it must read.
    template <class OnMember>
    bool object(OnMember&& on_member) {
        // Callers have already checked that `pos_` is at '{'. Duplicate keys are not checked here;
        // entry_object does that for the known ones.
        ++pos_;
        whitespace();
        if (!at_end() && in_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            whitespace();
            if (at_end()) return fail_here("unexpected end of the text");
            if (in_[pos_] != '"') return fail_here("expected a string key");
            std::string key;
            // The opening quote was checked just above, which string() requires.
            if (!string(Into::Copy, &key, nullptr) || !expect(':')) return false;
            whitespace();
            if (at_end()) return fail_here("unexpected end of the text");
            // `pos_` is at the value's first non-whitespace byte; the callback must consume the
            // whole value before the separator is read.
            if (!on_member(key)) return false;
            switch (separator('}')) {
                case Next::More: continue;
                case Next::Done: return true;
                case Next::Failed: return false;
            }
        }
    }

    // An array at pos_ (its '['): on_element(index) is called with pos_ at each element, which it must read.
    template <class OnElement>
    bool array(OnElement&& on_element) {
        // Same contract as object(): the caller has checked the '[', and on_element must read the
        // whole element.
        ++pos_;
        whitespace();
        if (!at_end() && in_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (std::size_t index = 0;; ++index) {
            whitespace();
            if (at_end()) return fail_here("unexpected end of the text");
            if (!on_element(index)) return false;
            switch (separator(']')) {
                case Next::More: continue;
                case Next::Done: return true;
                case Next::Failed: return false;
            }
        }
    }

    // An object at pos_ whose members data, sha256 and program_name (and, at the top, files) are read
    // into `entry`. `label` names it in messages ("" for the top level, "files[1]" inside files).
    bool entry_object(DownloadEntry& entry, const std::string& label, std::vector<DownloadEntry>* files) {
        // " in files[1]" inside the list; nothing at the top, so messages read "missing field
        // \"data\"" there.
        const std::string in_label = label.empty() ? "" : " in " + label;
        bool seen_data = false, seen_sha = false, seen_name = false, seen_files = false;
        const bool read = object([&](const std::string& key) {
            auto known = [&](bool& seen) {
                if (seen) return fail_plain("duplicate field \"" + key + "\"" + in_label);
                seen = true;
                return true;
            };
            // The type is checked before string() is called, because string() assumes `pos_` is at
            // an opening quote. `data` is read as a view, while `sha256` and `program_name` are
            // always copied.
            auto text_member = [&](bool& seen, std::string* copy, JsonText* text) {
                if (!known(seen)) return false;
                if (in_[pos_] != '"')
                    return fail_plain("invalid type for \"" + key + "\"" + in_label + ": expected a string");
                return string(copy ? Into::Copy : Into::Text, copy, text);
            };
            if (key == "data") return text_member(seen_data, nullptr, &entry.data);
            if (key == "sha256") return text_member(seen_sha, &entry.sha256, nullptr);
            if (key == "program_name") return text_member(seen_name, &entry.program_name, nullptr);
            // known() runs first, so a second "files" fails before its array is read; without any
            // "files" the vector stays empty.
            if (key == "files" && files != nullptr) return known(seen_files) && file_list(*files);
            return value(1);
        });
        if (!read) return false;
        // Runs after the whole object is read, so a missing member is reported in the order data,
        // sha256, program_name. "files" is optional.
        for (auto [seen, name] : {std::pair{seen_data, "data"}, std::pair{seen_sha, "sha256"},
                                  std::pair{seen_name, "program_name"}})
            if (!seen) return fail_plain(std::string("missing field \"") + name + "\"" + in_label);
        return true;
    }

    bool file_list(std::vector<DownloadEntry>& files) {
        // Entries are appended as they are read; on failure the partial list is left in place, but
        // document() returns only the error.
        if (in_[pos_] != '[') return fail_plain("invalid type for \"files\": expected an array");
        return array([&](std::size_t index) {
            const std::string label = "files[" + std::to_string(index) + "]";
            if (in_[pos_] != '{') return fail_plain("invalid type for " + label + ": expected an object");
            files.emplace_back();
            return entry_object(files.back(), label, nullptr);
        });
    }

    // Any JSON value, checked and skipped.
    bool value(int depth) {
        // Checked before anything is read, so a skipped member may nest at most 128 values deep,
        // counting its own value as level 1.
        if (depth > kMaxDepth) return fail_here("nesting too deep");
        whitespace();
        if (at_end()) return fail_here("unexpected end of the text");
        switch (in_[pos_]) {
            case '"': return string(Into::Skip, nullptr, nullptr);
            case '{': return object([&](const std::string&) { return value(depth + 1); });
            case '[': return array([&](std::size_t) { return value(depth + 1); });
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            // Any other byte goes to number(), which reports "expected a value" when no number
            // starts there either.
            default: return number();
        }
    }

    bool literal(std::string_view word) {
        // substr clamps at the end of the text, so a cut-off "tru" compares unequal and fails.
        if (in_.substr(pos_, word.size()) != word) return fail_here("expected a value");
        pos_ += word.size();
        return true;
    }

    // Checks JSON number syntax without converting the value: "-0.5e+3" passes, while "01" stops
    // after the "0" and then fails at the separator on the "1".
    bool number() {
        const std::size_t start = pos_;
        auto digits = [&] {
            std::size_t from = pos_;
            while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
            return pos_ > from;
        };
        if (pos_ < in_.size() && in_[pos_] == '-') ++pos_;
        if (pos_ < in_.size() && in_[pos_] == '0') {
            ++pos_;
        } else if (!digits()) {
            // Rewinds so the message points at the value's first byte, which also covers a lone
            // "-".
            pos_ = start;
            return fail_here("expected a value");
        }
        if (pos_ < in_.size() && in_[pos_] == '.') {
            ++pos_;
            if (!digits()) return fail_here("invalid number");
        }
        if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
            if (!digits()) return fail_here("invalid number");
        }
        return true;
    }

    // Exactly four hex digits of either case: "00e9" gives 233. On failure `pos_` is not moved, so
    // the message points at the first digit.
    bool hex4(std::uint32_t& value) {
        if (in_.size() - pos_ < 4) return fail_here("invalid \\u escape");
        value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = in_[pos_ + i];
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (d < 0) return fail_here("invalid \\u escape");
            value = value * 16 + static_cast<std::uint32_t>(d);
        }
        pos_ += 4;
        return true;
    }

    // The length of the well-formed UTF-8 sequence at pos_, or 0.
    std::size_t utf8_sequence() const {
        // Called only with `pos_` inside the text on a byte of 0x80 or more. A stray continuation
        // byte such as 0x80, or a lead byte of 0xF8 or more, falls to the final `else` and returns
        // 0.
        auto b = [&](std::size_t i) { return static_cast<unsigned char>(in_[pos_ + i]); };
        const unsigned char c = b(0);
        std::size_t n;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
        else return 0;
        if (in_.size() - pos_ < n) return 0;
        for (std::size_t i = 1; i < n; ++i) {
            if ((b(i) & 0xC0) != 0x80) return 0;
            cp = (cp << 6) | (b(i) & 0x3F);
        }
        // The smallest code point each length may encode. The overlong C0 AF decodes to 0x2F,
        // below 0x80, and is refused, as are values past 0x10FFFF and surrogates.
        static constexpr std::uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return n;
    }

    // Where the string that runs through `from` ends: its closing quote, or the end of the text.
    std::size_t closing_quote(std::size_t from) const {
        // Steps over the byte after every backslash, so an escaped quote does not end the string.
        // The result only sizes the reservation below.
        for (std::size_t i = from; i < in_.size(); ++i) {
            if (in_[i] == '\\') ++i;
            else if (in_[i] == '"') return i;
        }
        return in_.size();
    }

    // A string at pos_ (its opening quote). Into::Copy unescapes into `copy`; Into::Text leaves a view
    // into the body in `text` unless something was escaped; Into::Skip only checks it.
    bool string(Into into, std::string* copy, JsonText* text) {
        // Bytes are taken as they are until the first escape; only then is the value assembled
        // piece by piece.
        ++pos_;  // '"'
        const std::size_t start = pos_;
        std::string* unescaped = nullptr;  // once something is escaped, the value is built here
        // Where the value goes in Into::Skip mode once an escape is met, so the escape handling
        // below has a destination in every mode.
        std::string scratch;
        WipeOnExit scratch_wipe(scratch);
        for (;;) {
            // The common case: a run of plain ASCII.
            const std::size_t run = pos_;
            while (pos_ < in_.size()) {
                const auto c = static_cast<unsigned char>(in_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++pos_;
            }
            // Before any escape nothing is appended; the whole body is taken in one piece after
            // the closing quote.
            if (unescaped != nullptr) unescaped->append(in_.substr(run, pos_ - run));
            if (at_end()) return fail_here("unexpected end of the text inside a string");
            const auto c = static_cast<unsigned char>(in_[pos_]);
            if (c == '"') break;
            if (c < 0x20) return fail_here("control character inside a string");
            // A whole multi-byte sequence is checked and passed over at once, so valid UTF-8 alone
            // never forces a copy.
            if (c >= 0x80) {
                const std::size_t n = utf8_sequence();
                if (n == 0) return fail_here("invalid UTF-8");
                if (unescaped != nullptr) unescaped->append(in_.substr(pos_, n));
                pos_ += n;
                continue;
            }
            // An escape: from here on the value differs from the body's bytes.
            if (unescaped == nullptr) {
                // For Into::Text, own() also flips the JsonText to its copy, so its text() returns
                // the unescaped value instead of the view.
                unescaped = into == Into::Copy ? copy : into == Into::Text ? &text->own() : &scratch;
                // Unescaping only shortens: room for the whole raw string up front, so the copy never
                // moves and leaves an unwiped partial copy behind in freed memory.
                unescaped->reserve(closing_quote(pos_) - start);
                // Starts the value with the plain bytes before this first escape.
                unescaped->assign(in_.substr(start, pos_ - start));
            }
            ++pos_;
            if (at_end()) return fail_here("unexpected end of the text inside a string");
            const char e = in_[pos_++];
            switch (e) {
                case '"': *unescaped += '"'; break;
                case '\\': *unescaped += '\\'; break;
                case '/': *unescaped += '/'; break;
                case 'b': *unescaped += '\b'; break;
                case 'f': *unescaped += '\f'; break;
                case 'n': *unescaped += '\n'; break;
                case 'r': *unescaped += '\r'; break;
                case 't': *unescaped += '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone surrogate in a \\u escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (in_.substr(pos_, 2) != "\\u") return fail_here("lone surrogate in a \\u escape");
                        pos_ += 2;
                        if (!hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone surrogate in a \\u escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(*unescaped, cp);
                    break;
                }
                // Steps back so the message points at the byte after the backslash.
                default: --pos_; return fail_here("invalid escape");
            }
        }
        // No escape was seen: Copy takes the raw body, Text keeps a view into the input, and Skip
        // keeps nothing.
        if (unescaped == nullptr) {
            if (into == Into::Copy) copy->assign(in_.substr(start, pos_ - start));
            if (into == Into::Text) text->set_view(in_.substr(start, pos_ - start));
        }
        ++pos_;  // '"'
        return true;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace

// One fresh Parser per call, whose views point into `body`.
Result<DownloadResponse> parse_download_response(std::string_view body) { return Parser(body).document(); }

}  // namespace corvane::transfer
