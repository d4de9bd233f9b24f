#include "core/request_json.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/wipe.h"

namespace corvane {
namespace {

// Builds the DOM as the library's own parser does, except for byte arrays under "args".
class RequestBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json take() { return std::move(root_); }
    bool too_deep() const { return too_deep_; }
    // The top-level "id" of a text whose reading stopped, when its whole value had been read.
    Json take_id() {
        if (!id_whole_ || !root_.is_object()) return Json();
        auto id = root_.find("id");
        return id != root_.end() ? std::move(*id) : Json();
    }

    bool null() { return value(Json(nullptr)); }
    bool boolean(bool v) { return value(Json(v)); }
    bool number_integer(number_integer_t v) {
        if (capturing_ && v >= 0 && v <= 255) return byte(static_cast<std::uint8_t>(v));
        return value(Json(v));
    }
    bool number_unsigned(number_unsigned_t v) {
        if (capturing_ && v <= 255) return byte(static_cast<std::uint8_t>(v));
        return value(Json(v));
    }
    bool number_float(number_float_t v, const string_t&) { return value(Json(v)); }
    bool string(string_t& v) { return value(Json(std::move(v))); }
    bool binary(binary_t& v) { return value(Json(std::move(v))); }

    bool start_object(std::size_t) {
        if (!enter()) return false;
        spill();
        stack_.push_back(place(Json::object()));
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& k) {
        keys_.back() = std::move(k);
        return true;
    }
    bool end_object() {
        --depth_;
        stack_.pop_back();
        keys_.pop_back();
        if (at_top_level_id()) id_whole_ = true;
        return true;
    }
    bool start_array(std::size_t) {
        if (!enter()) return false;
        spill();
        if (under_args()) {
            // Held back as bytes until something that is not a byte shows up.
            capturing_ = true;
            bytes_.clear();
            return true;
        }
        stack_.push_back(place(Json::array()));
        keys_.emplace_back();
        return true;
    }
    bool end_array() {
        --depth_;
        if (capturing_) {
            capturing_ = false;
            place(Json::binary(std::move(bytes_)));
            bytes_ = {};
            return true;
        }
        stack_.pop_back();
        keys_.pop_back();
        if (at_top_level_id()) id_whole_ = true;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    Json root_;
    std::vector<Json*> stack_;       // the open objects and arrays, outermost first
    std::vector<std::string> keys_;  // the current key of each open object (unused for arrays)
    bool capturing_ = false;
    std::vector<std::uint8_t> bytes_;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
    bool id_whole_ = false;  // the top-level "id" placed last has been read to its end

    // One level deeper; false (the parse stops) past the limit.
    bool enter() {
        if (++depth_ <= kRequestNestingLimit) return true;
        too_deep_ = true;
        return false;
    }

    // The next value placed goes to the top-level object's "id" (or one just placed there has ended).
    bool at_top_level_id() const { return stack_.size() == 1 && stack_[0]->is_object() && keys_[0] == "id"; }

    // An array that is the value of a key of the object under the top-level "args".
    bool under_args() const {
        return stack_.size() == 2 && stack_[0]->is_object() && keys_[0] == "args" && stack_[1]->is_object();
    }

    bool byte(std::uint8_t b) {
        bytes_.push_back(b);
        return true;
    }
    bool value(Json v) {
        spill();
        place(std::move(v));
        return true;
    }

    // The held-back array meets an element that is not a byte: it becomes an ordinary array.
    void spill() {
        if (!capturing_) return;
        capturing_ = false;
        Json array = Json::array();
        for (std::uint8_t b : bytes_) array.push_back(b);
        bytes_ = {};
        stack_.push_back(place(std::move(array)));
        keys_.emplace_back();
    }

    Json* place(Json v) {
        if (at_top_level_id()) id_whole_ = !v.is_object() && !v.is_array();  // a container ends later
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        Json& slot = parent[keys_.back()];
        slot = std::move(v);
        return &slot;
    }
};

}  // namespace

Result<Json> parse_request_json(std::string_view text, Json* id) {
    if (id != nullptr) *id = Json();
    if (text.size() > kRequestSizeLimit) return fail(std::string(kRequestTooLarge));
    if (text.find('\0') != std::string_view::npos) return fail(std::string(kRequestHasNul));
    RequestBuilder builder;
    bool whole = false;
    // The reader keeps its own copies of the text it reads (a string being read, the raw text of the last
    // token): the request may carry the session token, so what it frees is wiped.
    WipeFreedBlocks wipe_what_the_reader_frees;
    try {
        whole = Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true);
    } catch (const Json::exception&) {
        whole = false;
    }
    if (builder.too_deep() || !whole) {
        if (id != nullptr) *id = builder.take_id();
        Json partial = builder.take();
        wipe_json(partial);
        return fail(std::string(builder.too_deep() ? kRequestTooDeep : kRequestNotJson));
    }
    return builder.take();
}

void wipe_json(Json& value) {
    std::vector<Json*> pending{&value};
    while (!pending.empty()) {
        Json* current = pending.back();
        pending.pop_back();
        if (current->is_string()) {
            wipe(current->get_ref<std::string&>());
        } else if (current->is_binary()) {
            wipe(static_cast<std::vector<std::uint8_t>&>(current->get_binary()));
        } else if (current->is_object() || current->is_array()) {
            for (Json& member : *current) pending.push_back(&member);
        }
    }
}

}  // namespace corvane
