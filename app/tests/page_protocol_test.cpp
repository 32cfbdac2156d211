// The desktop window's page protocol: bridge messages, asset paths for the page's routes, and
// event calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell_gtk/page_protocol.hpp"

namespace {

using namespace ferrolune_app::shell;

TEST(BridgeMessage, KeepsTheArgumentsAsSent) {
  // Re-serialising would hide the repeated key from the command's strict argument reader.
  const auto m = parse_bridge_message(R"({"cmd":"get_children","args":{"nodeId":1,"nodeId":2,"s":"}\"{"}})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->cmd, "get_children");
  EXPECT_EQ(m->args_json, R"({"nodeId":1,"nodeId":2,"s":"}\"{"})");

  const auto spaced = parse_bridge_message(
      " {\n \"args\" : { \"a\" : [1, {\"b\": null}] } ,\t\"c\\u006dd\":\"x\" , \"extra\": [\"]\"] }");
  ASSERT_TRUE(spaced.has_value()) << spaced.error();
  EXPECT_EQ(spaced->cmd, "x");
  EXPECT_EQ(spaced->args_json, R"({ "a" : [1, {"b": null}] })");
}

TEST(BridgeMessage, MissingOrNullArgumentsAreAnEmptyObject) {
  // An absent args and a null one give the same text, so the command's argument reader is handed
  // an object either way.
  for (const char* text : {R"({"cmd":"get_tree_summary"})", R"({"cmd":"get_tree_summary","args":null})"}) {
    const auto m = parse_bridge_message(text);
    ASSERT_TRUE(m.has_value()) << text;
    EXPECT_EQ(m->args_json, "{}");
  }
}

TEST(BridgeMessage, MalformedMessagesAreRefusedWithTheirReason) {
  const struct {
    const char* text;
    std::string_view error;
  } cases[] = {
      {"", MESSAGE_NOT_TEXT},
      {"{\"cmd\":", MESSAGE_NOT_TEXT},
      {"{'cmd':'x'}", MESSAGE_NOT_TEXT},
      {"[\"get_tree_summary\"]", MESSAGE_NOT_OBJECT},
      {"\"get_tree_summary\"", MESSAGE_NOT_OBJECT},
      {"{}", MESSAGE_CMD_NOT_STRING},
      {R"({"cmd":7})", MESSAGE_CMD_NOT_STRING},
      {R"({"cmd":null,"args":{}})", MESSAGE_CMD_NOT_STRING},
      {R"({"cmd":"x","args":[]})", MESSAGE_ARGS_NOT_OBJECT},
      {R"({"cmd":"x","args":"{}"})", MESSAGE_ARGS_NOT_OBJECT},
      {"\xEF\xBB\xBF{\"cmd\":\"get_tree_summary\",\"args\":{}}", MESSAGE_NOT_TEXT},
  };
  for (const auto& c : cases) {
    const auto m = parse_bridge_message(c.text);
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_EQ(m.error(), c.error) << c.text;
  }
  // A repeated key in the envelope is refused by name, whereas one inside args passes through
  // untouched for the command to judge.
  const auto twice = parse_bridge_message(R"({"cmd":"a","cmd":"b"})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error(), std::string(MESSAGE_REPEATED_KEY) + "\"cmd\"");
}

TEST(BridgeMessage, NestingIsBoundedBeforeAnythingIsBuilt) {
  // Arguments of 64 levels (the most a command reads) fit inside the envelope; a message nested
  // 100,000 levels is refused as it is read.
  const auto arguments = [](std::size_t levels) {
    // The object is the first level and the arrays make up the rest, so arguments(3) is
    // {"a":[[]]}. It needs at least 2 levels to give valid JSON.
    return R"({"a":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  const auto message = [&](std::size_t levels) { return R"({"cmd":"x","args":)" + arguments(levels) + "}"; };
  const auto deepest = parse_bridge_message(message(64));
  ASSERT_TRUE(deepest.has_value()) << deepest.error();
  EXPECT_EQ(deepest->args_json, arguments(64));
  // 65 is the first depth past the limit; 100,000 would exhaust the stack of a parser that
  // recursed without a bound.
  for (const std::size_t levels : {65u, 100'000u}) {
    const auto refused = parse_bridge_message(message(levels));
    ASSERT_FALSE(refused.has_value()) << levels;
    EXPECT_EQ(refused.error(), MESSAGE_TOO_DEEP) << levels;
  }
}

TEST(AssetPath, RoutesWithoutAnExtensionGetThePage) {
  const struct {
    const char* request;
    const char* asset;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/map", "/index.html"},
      {"/review/items", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-1a2b.js", "/assets/index-1a2b.js"},
      {"/favicon.ico", "/favicon.ico"},
      {"/v1.2/list", "/index.html"},
      {"/missing.png", "/missing.png"},
  };
  // Only a dot in the last segment marks a file, so /v1.2/list is a route. /missing.png keeps its
  // own path, so that its lookup can fail instead of answering with HTML.
  for (const auto& c : cases) EXPECT_EQ(asset_path_for(c.request), c.asset) << c.request;
}

TEST(AppUri, OnlyTheAppOriginCounts) {
  EXPECT_TRUE(is_app_uri("ferrolune://app/index.html"));
  EXPECT_TRUE(is_app_uri("ferrolune://app/"));
  for (const char* uri : {"ferrolune://app", "ferrolune://application/", "ferrolune://other/index.html",
                          "https://app/index.html", "about:blank", "", "FERROLUNE://app/"}) {
    EXPECT_FALSE(is_app_uri(uri)) << uri;
  }
}

TEST(EmitCall, NamesAndPayloadsTravelAsStringLiterals) {
  std::string script;
  append_emit_call(script, "scan://progress", R"({"path":"/a\"b</script>"})");
  append_emit_call(script, "scan://done", "");
  // Each call has its own try, so a listener that throws does not stop the next event. The payload
  // is escaped once more as a string: its \" becomes \\\", and an empty payload becomes null.
  EXPECT_EQ(script,
            "try{window.__ferroluneEmit(\"scan://progress\",\"{\\\"path\\\":\\\"/a\\\\\\\"b</script>\\\"}\")}"
            "catch(e){console.error(e)}\n"
            "try{window.__ferroluneEmit(\"scan://done\",\"null\")}catch(e){console.error(e)}\n");
}

}  // namespace

// A long scan that ends while the window is in the background is announced; short, cancelled or
// seen scans and anything that is no completion are not.
TEST(ScanDoneNotice, OnlyForLongScansThatEndUnseen) {
  const auto done = [](std::uint64_t elapsed_ms, bool canceled, std::uint64_t errors = 0) {
    return nlohmann::json{{"root_path", "/home/ada"}, {"files", 55384},   {"dirs", 10},
                          {"bytes", 12'300'000'000},  {"errors", errors}, {"elapsed_ms", elapsed_ms},
                          {"canceled", canceled}}
        .dump();
  };
  const auto notice = scan_done_notice(done(14'200, false), false);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, "Scan finished");
  EXPECT_EQ(notice->body.rfind("/home/ada: 55", 0), 0u) << notice->body;
  EXPECT_NE(notice->body.find("384 files, 12.30 GB, in 14 s"), std::string::npos) << notice->body;
  EXPECT_NE(scan_done_notice(done(20'000, false, 3), false)->body.find("; 3 could not be read"), std::string::npos);
  const struct {
    const char* name;
    std::string payload;
    bool focused;
  } silent[] = {
      {"seen in the window", done(14'200, false), true}, {"ten seconds exactly", done(NOTIFY_AFTER_MS, false), false},
      {"cancelled", done(60'000, true), false},          {"not JSON", "{", false},
      {"no completion", R"({"files":"many"})", false},
  };
  for (const auto& c : silent) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(scan_done_notice(c.payload, c.focused));
  }
}

TEST(FileChooser, EachPurposeHasItsChooser) {
  const auto save = file_choice_for("save_snapshot");
  ASSERT_TRUE(save);
  EXPECT_TRUE(save->saves);
  EXPECT_EQ(save->default_name, "snapshot.fls");
  ASSERT_FALSE(save->filters.empty());
  EXPECT_EQ(save->filters[0].patterns[0], "*.fls");

  const auto load = file_choice_for("load_snapshot");
  ASSERT_TRUE(load);
  EXPECT_FALSE(load->saves);
  // The loader reads ncdu and gdu exports too, and a file named otherwise must still be reachable.
  std::vector<std::string_view> first, all;
  for (auto p : load->filters[0].patterns) first.push_back(p);
  for (const auto& f : load->filters) all.insert(all.end(), f.patterns.begin(), f.patterns.end());
  EXPECT_EQ(first, (std::vector<std::string_view>{"*.fls", "*.json"}));
  EXPECT_NE(std::find(all.begin(), all.end(), "*"), all.end());

  const auto report = file_choice_for("save_report");
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->saves);
  EXPECT_EQ(report->extension, ".html");

  for (const char* other : {"", "save", "SAVE_SNAPSHOT", "save_snapshot "})
    EXPECT_FALSE(file_choice_for(other)) << other;
}

TEST(FileChooser, StartsInDocumentsElseHome) {
  const std::string here = ::testing::TempDir();
  EXPECT_EQ(chooser_start_folder(here.c_str(), "/home/u"), here);
  EXPECT_EQ(chooser_start_folder("/no/such/documents", "/home/u"), "/home/u");
  EXPECT_EQ(chooser_start_folder("", "/home/u"), "/home/u");
  EXPECT_EQ(chooser_start_folder(nullptr, "/home/u"), "/home/u");
  EXPECT_EQ(chooser_start_folder(nullptr, nullptr), "/");
}

TEST(FileChooser, ASavedNameWithoutAnExtensionGetsOne) {
  const struct {
    const char* typed;
    const char* saved;
  } cases[] = {
      {"/home/u/before", "/home/u/before.fls"},
      {"/home/u/before.fls", "/home/u/before.fls"},
      {"/home/u/before.v2.snapshot", "/home/u/before.v2.snapshot"},
      {"/home/u.d/before", "/home/u.d/before.fls"},  // a dot in a folder's name is no extension
      {"/home/u/.hidden", "/home/u/.hidden.fls"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_extension(c.typed, ".fls"), c.saved) << c.typed;
}
