// The download client against a loopback HTTP server in the test (fixed
// answers, every request recorded), and the catalog reader on small texts.
#include "velto/desktop/remote.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "loopback_http.hpp"

namespace {

using loopback_http::Framing;
using loopback_http::Reply;
using velto::Remote;

// The cap in bytes that most fetches below pass. The expected error texts spell it out as 1048576,
// so a new value here means changing those texts too.
constexpr std::int64_t kMiB = 1048576;

// What one call to download gives back: its result together with the two strings it fills in. The
// body can hold bytes even when ok is false, because a refused transfer may already have received
// part of its answer.
struct Outcome {
  bool ok = false;
  std::string body;
  std::string error;
};

// Sets only the three fields that most routes need. Headers, delays and chunk sizes keep the
// defaults of Reply, and a test that wants others changes the returned value before it hands it to
// route().
Reply reply(int status, std::string body, Framing framing = Framing::Announced) {
  Reply made;
  made.status = status;
  made.body = std::move(body);
  made.framing = framing;
  return made;
}

// The target goes into the Location header unchanged. The tests pass a path on the same server, so
// a client that followed the redirect would show up in that server's request count.
Reply redirect(int status, std::string target) {
  Reply made = reply(status, "");
  made.headers.emplace_back("Location", std::move(target));
  return made;
}

// Makes a new Outcome for each call, so body and error start out empty and nothing from an earlier
// fetch can satisfy a check. Without a third argument the transfer runs with the defaults of
// Remote::Transfer.
Outcome fetch(const std::string& url, std::int64_t maximum, const Remote::Transfer& transfer = {}) {
  Outcome outcome;
  outcome.ok = Remote::download(url, maximum, outcome.body, outcome.error, transfer);
  return outcome;
}

// The unit changes at exactly 1048576 bytes. Below that, whole kilobytes are cut down and not
// rounded: 1023 bytes give 0 KB, and 1048575 / 1024 = 1023.999 gives 1023 KB. From there on the
// size is divided by 1048576 and shown with one decimal, so 1572864 gives 1.5 MB, and one byte
// more than 64 MB still reads 64.0 MB.
TEST(RemoteSizeText, KilobytesBelowAMebibyteThenOneDecimal) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{0, "0 KB"},
                                         {1023, "0 KB"},
                                         {1024, "1 KB"},
                                         {1048575, "1023 KB"},
                                         {1048576, "1.0 MB"},
                                         {67108864, "64.0 MB"},
                                         {67108865, "64.0 MB"},
                                         {1572864, "1.5 MB"}}) {
    EXPECT_EQ(velto::Remote::sizeText(c.bytes), c.text) << c.bytes;
  }
}

TEST(RemoteDownload, StatusAndBody) {
  loopback_http::Server server;
  server.route("/ok", reply(200, "[[tables]]\n"));
  // Both redirects point at a route that would succeed. If the client followed one, the fetch
  // would pass with the wrong result and the count of "/ok" checked further down would rise above
  // one.
  server.route("/moved", redirect(301, "/ok"));
  server.route("/found", redirect(302, "/ok"));
  server.route("/empty", reply(200, ""));

  const Outcome ok = fetch(server.origin() + "/ok", kMiB);
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.body, "[[tables]]\n");
  // An empty body with status 200 is a success, so callers have to look at the returned bool and
  // not at whether the body is empty.
  const Outcome empty = fetch(server.origin() + "/empty", kMiB);
  EXPECT_TRUE(empty.ok) << empty.error;
  EXPECT_EQ(empty.body, "");

  struct Case {
    std::string path;
    std::string error;
  };
  // "/missing" has no route, so its 404 is the server's own answer to an unknown path. In all
  // three cases the status number becomes part of the error text.
  for (const Case& c : std::vector<Case>{{"/missing", "服务器返回 404"},
                                         {"/moved", "服务器返回 301"},
                                         {"/found", "服务器返回 302"}}) {
    const Outcome outcome = fetch(server.origin() + c.path, kMiB);
    EXPECT_FALSE(outcome.ok) << c.path;
    EXPECT_EQ(outcome.error, c.error) << c.path;
  }
  // Redirects are not followed: "/ok" was asked for only once, above.
  EXPECT_EQ(server.count("/ok"), 1u);
  // Every program sends the fixed agent unless it names its own.
  EXPECT_EQ(server.requests().front().userAgent, "velto-fcitx5/0.1");
  Remote::Transfer settings;
  settings.userAgent = "velto-settings/0.1";
  // This fetches "/ok" a second time, so it has to stay below the check that the path was
  // requested exactly once. The new request is the last one recorded, which is why back() is read
  // next.
  ASSERT_TRUE(fetch(server.origin() + "/ok", kMiB, settings).ok);
  EXPECT_EQ(server.requests().back().userAgent, "velto-settings/0.1");
}

// libcurl refuses an announced length itself; an unannounced or chunked
// body must be cut off by the sink while it arrives.
TEST(RemoteDownload, SizeCapHoldsWhileReceiving) {
  loopback_http::Server server;
  // One byte past the cap and exactly at the cap. Together they pin the limit as inclusive:
  // 1048576 bytes are accepted and 1048577 are refused.
  const std::string over(kMiB + 1, 'a');
  const std::string exact(kMiB, 'b');
  for (Framing framing : {Framing::Announced, Framing::Unannounced, Framing::Chunked}) {
    // Both routes are set again on each pass, so the same two paths answer with the next framing
    // and the checks below need no change.
    server.route("/over", reply(200, over, framing));
    server.route("/exact", reply(200, exact, framing));
    const Outcome refused = fetch(server.origin() + "/over", kMiB);
    EXPECT_FALSE(refused.ok) << static_cast<int>(framing);
    EXPECT_EQ(refused.error, "内容超过 1048576 字节") << static_cast<int>(framing);
    // Bytes that came in before the refusal may remain in the body. The test therefore asks only
    // that it never grew past the cap, not that it is empty.
    EXPECT_LE(refused.body.size(), static_cast<std::size_t>(kMiB)) << static_cast<int>(framing);
    const Outcome taken = fetch(server.origin() + "/exact", kMiB);
    EXPECT_TRUE(taken.ok) << static_cast<int>(framing) << " " << taken.error;
    EXPECT_EQ(taken.body.size(), exact.size());
  }
  // A body that never ends stops at the cap, long before the time-out.
  Reply endlessReply = reply(200, std::string(4096, 'e'), Framing::EndlessChunked);
  server.route("/endless", endlessReply);
  // The steady clock does not jump when the system time is set, so the difference taken below is
  // real elapsed time.
  const auto start = std::chrono::steady_clock::now();
  // A different cap from the one above shows that the error names the maximum passed in the call:
  // 64 * 1024 = 65536.
  const Outcome endless = fetch(server.origin() + "/endless", 64 * 1024);
  EXPECT_FALSE(endless.ok);
  EXPECT_EQ(endless.error, "内容超过 65536 字节");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // A refusal by the server is reported as such, whatever its size.
  server.route("/big-404", reply(404, over, Framing::Unannounced));
  // This body is one byte over the cap and its length is not announced, so both errors would be
  // possible. The status has to win, or a user would read about size when the file is simply not
  // there.
  EXPECT_EQ(fetch(server.origin() + "/big-404", kMiB).error, "服务器返回 404");
}

TEST(RemoteDownload, RefusedAddressesAreNeverFetched) {
  // Plain http only to a loopback host; no other scheme at all. None of
  // these leaves the machine: libcurl refuses the scheme before resolving.
  for (const std::string url : {"http://192.0.2.1/downloads/velto-shape/v1/catalog.toml",
                                "http://mivora.invalid/catalog.toml", "file:///etc/hostname",
                                "ftp://127.0.0.1/catalog.toml"}) {
    // The ftp case names a loopback host. Being local is not enough: the exception for loopback
    // covers plain http and no other scheme.
    const Outcome outcome = fetch(url, kMiB);
    EXPECT_FALSE(outcome.ok) << url;
    // The part in brackets is libcurl's own text for CURLE_UNSUPPORTED_PROTOCOL, so this check
    // depends on the wording of the library as well as on ours.
    EXPECT_EQ(outcome.error, "不支持这个下载地址（Unsupported protocol）") << url;
  }
}

TEST(RemoteDownload, TransferSettings) {
  loopback_http::Server server;
  Reply slow = reply(200, "late");
  // The delay must stay longer than the one-second limit set below. Otherwise the answer would
  // arrive in time and the fetch would succeed.
  slow.delay = std::chrono::milliseconds(2000);
  server.route("/slow", slow);
  server.route("/endless", reply(200, std::string(1000, 'c'), Framing::EndlessChunked));

  Remote::Transfer quick;
  quick.timeoutSeconds = 1;
  const Outcome late = fetch(server.origin() + "/slow", kMiB, quick);
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.error, "网络超时（Timeout was reached）");

  // Progress is reported and can stop the transfer.
  std::int64_t lastSeen = 0;
  Remote::Transfer watched;
  // Returning false stops the transfer. The value is stored before the comparison, so lastSeen
  // also holds the count that caused the stop, which is why it must be at least 50000 afterwards.
  // The lambda holds lastSeen by reference, so that variable has to outlive the fetch.
  watched.progress = [&](std::int64_t received, std::int64_t) {
    lastSeen = received;
    return received < 50000;
  };
  // The cap is set far above the 50000 bytes at which the callback gives up. With a small cap the
  // size error could come first and hide the cancellation.
  const Outcome stopped = fetch(server.origin() + "/endless", 64 * kMiB, watched);
  EXPECT_FALSE(stopped.ok);
  // Cancelling has a fixed text of its own, so a caller can tell a stop it asked for from a failed
  // download.
  EXPECT_EQ(stopped.error, Remote::kCancelled);
  EXPECT_GE(lastSeen, 50000);
}

// Without a total time-out, a slow table that keeps moving arrives whole,
// and a server that stops sending is given up after the stall time.
TEST(RemoteDownload, AStallTimeOutInsteadOfATotalOne) {
  loopback_http::Server server;
  // 40000 bytes in chunks of 4000 make ten chunks, each coming well inside the stall limit used
  // below.
  Reply trickle = reply(200, std::string(40000, 't'), Framing::Unannounced);
  trickle.chunkSize = 4000;
  trickle.chunkDelay = std::chrono::milliseconds(300);  // 3 s in all, never 1 s without a byte
  server.route("/trickle", trickle);
  Reply silent = reply(200, "never");
  // Far longer than the five seconds allowed at the end of the test, so a return within that bound
  // can only mean that the stall limit ended the wait.
  silent.delay = std::chrono::milliseconds(20000);
  server.route("/silent", silent);

  Remote::Transfer settings;
  // Zero switches the total time-out off and leaves the stall limit as the only clock on the
  // transfer.
  settings.timeoutSeconds = 0;
  // The trickle takes about three seconds, longer than this limit. That it still arrives whole
  // shows that the limit measures silence and not the length of the transfer.
  settings.stallSeconds = 2;
  const Outcome slow = fetch(server.origin() + "/trickle", kMiB, settings);
  EXPECT_TRUE(slow.ok) << slow.error;
  EXPECT_EQ(slow.body.size(), 40000u);

  // The copy keeps timeoutSeconds at zero, so the error below cannot come from a total time-out.
  Remote::Transfer stalled = settings;
  stalled.stallSeconds = 1;
  const auto start = std::chrono::steady_clock::now();
  const Outcome nothing = fetch(server.origin() + "/silent", kMiB, stalled);
  EXPECT_FALSE(nothing.ok);
  // libcurl gives the same text in brackets for both kinds of time-out. Only the part before it,
  // which carries the value of stallSeconds, tells a stall from a total time-out.
  EXPECT_EQ(nothing.error, "服务器超过 1 秒没有传来数据（Timeout was reached）");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Calls the sink directly, in the form libcurl uses for a write callback: data, item size, item
// count and a user pointer. The maximum is 10. Six bytes fit, then 2 * 2 = 4 more bring the total
// to exactly 10, and the next single byte is refused with the body left as it was.
TEST(RemoteDownload, SinkRefusesTheChunkPastTheMaximum) {
  std::string body;
  // Holds a pointer to the body, not a copy, so the string must live as long as this struct is in
  // use.
  Remote::Received received{&body, 10, false};
  char data[8] = {'0', '1', '2', '3', '4', '5', '6', '7'};
  EXPECT_EQ(Remote::sink(data, 1, 6, &received), 6u);
  EXPECT_EQ(Remote::sink(data, 2, 2, &received), 4u);  // exactly at the maximum
  EXPECT_FALSE(received.overflowed);
  // A return value that differs from the number of bytes offered makes libcurl end the transfer
  // with a write error. The overflowed flag records that the cause was the size.
  EXPECT_EQ(Remote::sink(data, 1, 1, &received), 0u);
  EXPECT_TRUE(received.overflowed);
  EXPECT_EQ(body, "0123450123");
}

// The environment belongs to the whole process, so the test puts the variable back at the end.
// Other tests in the same program would otherwise run with the last value of the loop.
TEST(RemoteOrigin, OnlyALoopbackOverrideIsHonoured) {
  // The value is copied into a string because the pointer from getenv may no longer be valid after
  // the setenv and unsetenv calls below.
  const std::optional<std::string> saved =
      std::getenv("VELTO_DOWNLOAD_BASE_URL") ? std::optional<std::string>(std::getenv("VELTO_DOWNLOAD_BASE_URL"))
                                             : std::nullopt;
  ::unsetenv("VELTO_DOWNLOAD_BASE_URL");
  // Read while the variable is unset, so this is the built-in origin. Each refused value in the
  // loop must fall back to exactly this text.
  const std::string built = Remote::origin();
  EXPECT_TRUE(built.starts_with("https://")) << built;
  // The base ends with a slash, so a table path from the catalog can be appended to it directly.
  EXPECT_EQ(Remote::shapeBaseUrl(), built + "/downloads/velto-shape/v1/");
  struct Case {
    std::string value;
    bool honoured;
  };
  // An accepted value is a scheme, a loopback host and an optional port, with nothing after them.
  // A host that merely begins like a loopback address is another machine, and a user name in front
  // is refused even though the host is local. A trailing slash is refused too, and an empty value
  // counts as unset.
  for (const Case& c : std::vector<Case>{{"http://127.0.0.1:8080", true},
                                         {"http://127.1.2.3", true},
                                         {"https://localhost:443", true},
                                         {"http://[::1]:9", true},
                                         {"http://127.0.0.1:8080/", false},
                                         {"http://127.0.0.1.example.com", false},
                                         {"http://user@127.0.0.1", false},
                                         {"https://mirror.example.com", false},
                                         {"http://10.0.0.1:80", false},
                                         {"127.0.0.1:80", false},
                                         {"", false}}) {
    ::setenv("VELTO_DOWNLOAD_BASE_URL", c.value.c_str(), 1);
    // EXPECT and not ASSERT: a fatal failure would leave the test here and skip the code below
    // that restores the variable.
    EXPECT_EQ(Remote::origin(), c.honoured ? c.value : built) << c.value;
  }
  if (saved) {
    ::setenv("VELTO_DOWNLOAD_BASE_URL", saved->c_str(), 1);
  } else {
    ::unsetenv("VELTO_DOWNLOAD_BASE_URL");
  }
}

TEST(RemoteCatalog, Parse) {
  // Walks the reader through its rules in one text. Keys before the first [[tables]] are ignored,
  // and path, sha256 and bytes count only under [tables.runtime] or [runtime]. Lines without a key
  // or an equals sign are skipped, and CRLF line ends do no harm. The entry "no-runtime-path" has
  // its path outside the runtime section, so it is missing from the result.
  const std::string text =
      "# the shape tables\n"
      "id = \"before-any-table\"\n"
      "[[tables]]\n"
      "id = \"wubi86\"\n"
      "display_name = \"五笔 86\"\n"
      "family_name = \"wubi\"\n"
      "version = \"2024.1 # not a comment\"\n"
      "[tables.runtime]\n"
      "path = \"wubi86/table.mb\"\n"
      "sha256 = \"abc\"\n"
      "bytes = 12ab\n"
      "\r\n"
      "[[tables]]\r\n"
      "id = zhengma\r\n"
      "display_name = \"\"\r\n"
      "[runtime]\r\n"
      "  path   =  zm.mb  \r\n"
      "sha256 = 'd1'\n"
      "id = \"runtime-id-is-ignored\"\n"
      "[tables]\n"
      "path = \"ignored.mb\"\n"
      "[[tables]]\n"
      "id = \"no-runtime-path\"\n"
      "path = \"outside.mb\"\n"
      "sha256 = \"ff\"\n"
      "[[tables]]\n"
      "id = wubi88\n"
      "=\"no key\"\n"
      "no equals sign\n"
      "[tables.runtime]\n"
      "path = again.mb\n"
      "path = last.mb\n"
      "sha256 = ee\n"
      "bytes = abc\n";
  // The values follow the field order of Entry: id, display name, family name, version, path,
  // sha256, bytes. An empty or absent display name takes the id, as for zhengma. Only double
  // quotes are removed, so 'd1' keeps its single ones. When a key is repeated the last value wins,
  // which gives last.mb.
  const std::vector<Remote::Entry> expected = {
      {"wubi86", "五笔 86", "wubi", "2024.1 # not a comment", "wubi86/table.mb", "abc", 12},
      {"zhengma", "zhengma", "", "", "zm.mb", "'d1'", 0},
      {"wubi88", "wubi88", "", "", "last.mb", "ee", 0},
  };
  EXPECT_EQ(Remote::parse(text), expected);
  EXPECT_TRUE(Remote::parse("").empty());
  // A path without a sha256 is not enough for an entry, since the download could not be checked
  // against anything.
  EXPECT_TRUE(Remote::parse("[[tables]]\nid = a\n[tables.runtime]\npath = p\n").empty());
}

// Quotes come off before the number is read, so "99" in quotes gives 99. Reading stops at the
// first character that is not a digit: 12ab gives 12 and abc gives 0. A sign is accepted, so a
// negative size reaches the caller, and a number too large for 64 bits stops at INT64_MAX.
TEST(RemoteCatalog, SizesAndQuotes) {
  struct Case {
    std::string bytes;
    std::int64_t expected;
  };
  for (const Case& c : std::vector<Case>{{"524288", 524288},
                                         {"  +7", 7},
                                         {"-3", -3},
                                         {"12ab", 12},
                                         {"abc", 0},
                                         {"\"99\"", 99},
                                         {"99999999999999999999999", INT64_MAX}}) {
    const auto entries = Remote::parse("[[tables]]\nid=a\n[tables.runtime]\npath=p\nsha256=s\nbytes=" + c.bytes + "\n");
    // ASSERT, because entries[0] on an empty vector would be undefined behaviour.
    ASSERT_EQ(entries.size(), 1u) << c.bytes;
    EXPECT_EQ(entries[0].bytes, c.expected) << c.bytes;
  }
  // A lone double quote is too short to lose its quotes.
  const auto quoted = Remote::parse("[[tables]]\nid=\"\nversion=\"1.0\"\n[tables.runtime]\npath=p\nsha256=s\n");
  ASSERT_EQ(quoted.size(), 1u);
  EXPECT_EQ(quoted[0].id, "\"");
  EXPECT_EQ(quoted[0].version, "1.0");
}

// Table paths are appended to the download base unchanged, so one that a
// server could resolve outside the download directory is dropped.
TEST(RemoteCatalog, PathsThatCouldLeaveTheDownloadDirectoryAreDropped) {
  struct Case {
    std::string path;
    bool kept;
  };
  // What counts is a whole segment that is one or two dots, also when a dot is written as %2e in
  // either case. Dots inside a longer name are harmless, so "a..b" and "..." are kept. A leading
  // slash, a query, a fragment, a backslash and control characters are refused as well.
  for (const Case& c : std::vector<Case>{{"wubi/table.mb", true},
                                         {"a..b/table.mb", true},
                                         {"...", true},
                                         {".hidden.mb", true},
                                         {"/etc/passwd", false},
                                         {"../v0/table.mb", false},
                                         {"wubi/../../table.mb", false},
                                         {"wubi/./table.mb", false},
                                         {"wubi/..", false},
                                         {".", false},
                                         {"%2e%2e/table.mb", false},
                                         {"%2E./table.mb", false},
                                         {"wubi/.%2e/table.mb", false},
                                         {"table.mb?x=1", false},
                                         {"table.mb#top", false},
                                         {"wubi\\..\\table.mb", false},
                                         {"table\x01.mb", false},
                                         {"table\x7f.mb", false}}) {
    // The id and the sha256 are good in each case, so the path alone decides whether the entry is
    // kept.
    const auto entries = Remote::parse("[[tables]]\nid=a\n[tables.runtime]\npath=" + c.path + "\nsha256=s\n");
    EXPECT_EQ(entries.size(), c.kept ? 1u : 0u) << c.path;
  }
}

// The menus show a display name before the core sees it: one the core
// would refuse is not offered. Installing either of two entries with one id
// gives the same table, so only the first is offered.
TEST(RemoteCatalog, EntriesTheCoreWouldRefuseOrConfuseAreDropped) {
  struct Case {
    std::string name;
    bool kept;
  };
  // The limit lies between 80 and 81 letters. Dropped are characters that change the text
  // direction, control characters including U+0085 and DEL, and bytes that are not UTF-8. The last
  // case is a lone ideographic space: it does not count as empty, or the id would stand in for it
  // and the entry would be kept.
  for (const Case& c : std::vector<Case>{{"五笔 86", true},
                                         {"  padded  ", true},
                                         {std::string(80, 'x'), true},
                                         {std::string(81, 'x'), false},
                                         {"evil\u202Egnp.exe", false},
                                         {"\u2067isolate", false},
                                         {"bell\x1b[31m", false},
                                         {"c\u0085x", false},
                                         {"del\x7f", false},
                                         {"bad\xff", false},
                                         {"\u3000", false}}) {
    const auto entries =
        Remote::parse("[[tables]]\nid=a\ndisplay_name=" + c.name + "\n[tables.runtime]\npath=p\nsha256=s\n");
    EXPECT_EQ(entries.size(), c.kept ? 1u : 0u) << c.name;
  }
  // The id stands in for an empty name, and is held to the same rule.
  EXPECT_TRUE(Remote::parse("[[tables]]\nid=a\x1b\n[tables.runtime]\npath=p\nsha256=s\n").empty());

  // The first and second entries share an id but differ in name, path and digest. The checks below
  // show that the first is kept whole, with nothing taken over from the second.
  const auto twice = Remote::parse(
      "[[tables]]\nid=wubi86\ndisplay_name=first\n[tables.runtime]\npath=a.mb\nsha256=s\n"
      "[[tables]]\nid=wubi86\ndisplay_name=second\n[tables.runtime]\npath=b.mb\nsha256=t\n"
      "[[tables]]\nid=zhengma\n[tables.runtime]\npath=c.mb\nsha256=u\n");
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0].display_name, "first");
  EXPECT_EQ(twice[0].path, "a.mb");
  EXPECT_EQ(twice[1].id, "zhengma");
  // A dropped entry does not hold its id against a later good one.
  const auto later = Remote::parse(
      "[[tables]]\nid=a\ndisplay_name=bad\x1b\n[tables.runtime]\npath=p\nsha256=s\n"
      "[[tables]]\nid=a\ndisplay_name=good\n[tables.runtime]\npath=p\nsha256=s\n");
  // An id may be marked as taken only after its entry has passed the other checks. Marking it
  // sooner would lose both entries here.
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].display_name, "good");
}

TEST(RemoteCatalog, Trim) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Spaces, tabs and carriage returns go from both ends, while inner spaces stay. Removing the
  // carriage return is what lets CRLF lines read like plain ones. A newline is not trimmed, as the
  // last case shows.
  for (const Case& c : std::vector<Case>{{"", ""}, {" \t\r", ""}, {"\ta b\r", "a b"}, {"x", "x"}, {"\nx\n", "\nx\n"}}) {
    EXPECT_EQ(Remote::trim(c.in), c.out) << c.in;
  }
}

}  // namespace
