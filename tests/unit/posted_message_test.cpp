// The bridge over a channel without replies (WebView2's), and which of our page's files a request names.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/json.h"
#include "main/posted_message.h"

namespace corvane {
namespace {

// The posted text is handler name, line break, number, line break, then the message as the rest.
// "corvane\n42\n{...}" gives Command, 42 and the message untouched. The refused cases show that
// the name must match exactly and is case-sensitive, and that all three parts are needed. The
// number must be plain digits with no sign, exponent, space or empty field. Fifteen digits
// (999999999999999) pass, while sixteen (1234567890123456) do not.
TEST(PostedMessage, SplitsHandlerNumberAndTheMessageAsPosted) {
    const std::string key_first = "{\"key\":\"k\",\"cmd\":\"login\",\"args\":{\"token\":\"a\\nb\"}}";
    const std::string posted = "corvane\n42\n" + key_first;
    auto command = split_posted_message(posted);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->handler, BridgeHandler::Command);
    EXPECT_EQ(command->id, 42u);
    EXPECT_EQ(command->message, key_first);  // line breaks inside the message stay

    auto fetch = split_posted_message("corvane-fetch\n999999999999999\n{}");
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->handler, BridgeHandler::Fetch);
    EXPECT_EQ(fetch->id, 999999999999999u);
    EXPECT_EQ(fetch->message, "{}");

    for (const char* refused :
         {"", "{\"key\":\"k\"}", "corvane\n1", "corvane-other\n1\n{}", "Corvane\n1\n{}", "corvane\n\n{}",
          "corvane\n-1\n{}", "corvane\n1e3\n{}", "corvane\n 1\n{}", "corvane\n1234567890123456\n{}"})
        EXPECT_FALSE(split_posted_message(refused)) << refused;
}

TEST(PostedMessage, RepliesCarryTheNumberAndTheResultOrTheErrorText) {
    const Json ok = Json::parse(posted_reply(7, BridgeProtocol::reply_text(Json{{"connected", true}})));
    EXPECT_EQ(ok, (Json{{"id", 7}, {"ok", true}, {"value", {{"connected", true}}}}));
    // A null result still carries a "value" key, so the page can tell a null answer from a missing
    // one.
    const Json null_value = Json::parse(posted_reply(8, BridgeProtocol::reply_text(Json())));
    EXPECT_TRUE(null_value.contains("value"));
    EXPECT_TRUE(null_value["value"].is_null());
    // The error text has quotes, a line break and multi-byte UTF-8; it must come back byte for
    // byte after the JSON round trip.
    const std::string text = "Transfer failed twice. First attempt: \"x\"\n Retry: \xE2\x80\x94";
    const Json failed = Json::parse(posted_reply(9, BridgeProtocol::reply_text(fail(text))));
    EXPECT_EQ(failed, (Json{{"id", 9}, {"ok", false}, {"error", text}}));
}

// Only the corvane scheme with host exactly "app" names our files. An empty path or "/" gives the
// default passed in, and the query and fragment are dropped.
TEST(AssetPath, NamesOurFilesAndNothingOutsideOurOrigin) {
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"corvane://app", "index.html"},
        {"corvane://app/", "index.html"},
        {"corvane://app/?x=1", "index.html"},
        {"corvane://app/index.html", "index.html"},
        {"corvane://app/assets/app-1a2b.js?v=2#top", "assets/app-1a2b.js"},
        {"corvane://app/assets/", std::nullopt},
        {"corvane://application/index.html", std::nullopt},
        {"corvane://app.evil/index.html", std::nullopt},
        {"https://app/index.html", std::nullopt},
        {"corvane://app/../secret", std::nullopt},
        {"corvane://app/assets/./app.js", std::nullopt},
        {"corvane://app/assets//app.js", std::nullopt},
        {"corvane://app/%2e%2e/secret", std::nullopt},
        {"corvane://app/assets\\app.js", std::nullopt},
    };
    // Directories, dot segments, doubled slashes, percent-encoded dots and backslashes all give no
    // path, so nothing outside the page's files can be named.
    for (const Case& c : cases) EXPECT_EQ(asset_path(c.uri, "index.html"), c.path) << c.uri;
}

}  // namespace
}  // namespace corvane
