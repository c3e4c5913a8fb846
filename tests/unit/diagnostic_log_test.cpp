#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "support/diagnostic_log.h"
#include "support/platform.h"
#include "support/run_trace.h"
#include "support/trace_text.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::readFileBytes;
using testing_support::ScopedTemporaryDirectory;

const std::u16string kLogName = u"downloader_log.txt";

TEST(DiagnosticLog, ExactlyOneSeparatorBeforeTheFileName) {
    const char16_t sep = platform::pathSeparator();
    const std::u16string dir = std::u16string(u"base") + sep + u"tmp";
    EXPECT_EQ(logPathIn(dir + sep), dir + sep + kLogName);
    EXPECT_EQ(logPathIn(dir), dir + sep + kLogName);
}

TEST(DiagnosticLog, AppendsMessagesByteForByte) {
    ScopedTemporaryDirectory temp;
    testing_support::writeFileBytes(temp.file(kLogName), "earlier run\n");
    writeLog("Failed to call getData().");
    writeLog("Failed to call getData().");
    writeLog("");
    writeLog("Invalid parameters.\n");
    EXPECT_EQ(
        readFileBytes(temp.file(kLogName)),
        "earlier run\nFailed to call getData().Failed to call getData().Invalid parameters.\n");
}

TEST(DiagnosticLog, EmptyMessageStillCreatesTheFile) {
    ScopedTemporaryDirectory temp;
    writeLog("");
    EXPECT_TRUE(testing_support::fileExists(temp.file(kLogName)));
    EXPECT_EQ(readFileBytes(temp.file(kLogName)), "");
}

TEST(DiagnosticLog, FormatsNumbersWithTheirSign) {
    ScopedTemporaryDirectory temp;
    writeLogFormatted("Failed to call getFileSize():%d\n", 7);
    writeLogFormatted("Failed to call getFileSize():%d\n", -2);
    EXPECT_EQ(readFileBytes(temp.file(kLogName)),
              "Failed to call getFileSize():7\nFailed to call getFileSize():-2\n");
}

struct DelayedRelease {
    platform::File* held;
    std::uint32_t afterMs;
};

std::uint32_t releaseLater(void* argument) {
    auto* release = static_cast<DelayedRelease*>(argument);
    platform::sleepMilliseconds(release->afterMs);
    release->held->close();
    return 0;
}

TEST(DiagnosticLog, WaitsBrieflyForAnotherWriter) {
    ScopedTemporaryDirectory temp;
    platform::File held = platform::File::openExclusive(temp.file(kLogName));
    ASSERT_TRUE(held.isOpen());
    DelayedRelease release{&held, 300};
    platform::Thread releaser = platform::Thread::createSuspended(releaseLater, &release);
    ASSERT_TRUE(releaser.isValid());
    ASSERT_TRUE(releaser.resume());
    writeLog("kept\n");
    platform::Thread::waitForAll({&releaser});
    EXPECT_EQ(readFileBytes(temp.file(kLogName)), "kept\n");
}

TEST(DiagnosticLog, DropsTheMessageWhenTheLogStaysHeld) {
    ScopedTemporaryDirectory temp;
    platform::File held = platform::File::openExclusive(temp.file(kLogName));
    ASSERT_TRUE(held.isOpen());
    const std::uint32_t start = platform::tickCount();
    writeLog("lost\n");
    const std::uint32_t waited = platform::tickCount() - start;
    held.close();
    EXPECT_EQ(readFileBytes(temp.file(kLogName)), "");
    // Bounded: the caller gets control back (about a second of retries).
    EXPECT_LT(waited, 10000u);
}

TEST(DiagnosticLog, MissingDirectoryDropsTheMessageWithoutWaiting) {
    ScopedTemporaryDirectory temp;
    const std::u16string missing = temp.path() + u"missing" + platform::pathSeparator();
    testing_support::setTemporaryDirectoryVariable(missing);
    const std::uint32_t start = platform::tickCount();
    writeLog("nowhere\n");
    // Retrying is for a log held by another writer, not for a directory that is not there.
    EXPECT_LT(platform::tickCount() - start, 500u);
    EXPECT_FALSE(testing_support::fileExists(logPathIn(missing)));
    EXPECT_FALSE(testing_support::fileExists(kLogName));
}

}  // namespace

// The support trace beside the log.
namespace trace {

const std::u16string kTraceName = u"downloader_trace.txt";
const std::u16string kOldTraceName = u"downloader_trace.old.txt";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

std::uint32_t traceFromAnotherThread(void*) {
    TraceLine("worker").number("range", 7);
    return 0;
}

TEST(SupportTrace, LinesNameTimeAndThreadAndARunWritesAtMostItsShare) {
    ScopedTemporaryDirectory temp;
    TraceLine("before").text("run", "none");  // no run trace open: goes nowhere
    {
        const RunTrace run;
        TraceLine("first").text("words", "a b\nc").number("code", -4).flag("ok", true);
        platform::Thread worker =
            platform::Thread::createSuspended(traceFromAnotherThread, nullptr);
        ASSERT_TRUE(worker.isValid() && worker.resume());
        platform::Thread::waitForAll({&worker});
        const std::string filler(200, 'x');
        for (int i = 0; i < 1000; ++i) {
            TraceLine("filler").text("text", filler);
        }
    }
    TraceLine("after").text("run", "ended");
    const std::string text = readFileBytes(temp.file(kTraceName));
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(" *[0-9]+ ms t0 first: words=\"a b\\?c\" "
                                                      "code=-4 ok=yes")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(" *[0-9]+ ms t1 worker: range=7")))
        << lines[1];
    EXPECT_NE(lines.back().find("share of the trace is used up"), std::string::npos);
    EXPECT_LE(text.size(), kTraceRunBudgetBytes + 200);
    EXPECT_GE(text.size(), kTraceRunBudgetBytes - 300);
    EXPECT_EQ(text.find("before"), std::string::npos);
    EXPECT_EQ(text.find("after"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

TEST(SupportTrace, ATraceOverTheBoundBecomesTheOldTraceAtTheStartOfARun) {
    ScopedTemporaryDirectory temp;
    const std::string small = "an earlier run\n";
    const std::string large(kTraceRotateAboveBytes + 1, 'L');
    testing_support::writeFileBytes(temp.file(kTraceName), small);
    testing_support::writeFileBytes(temp.file(kOldTraceName), "the oldest run\n");
    {
        const RunTrace run;  // at the bound or below: appended to
        TraceLine("second").text("run", "appended");
    }
    EXPECT_EQ(readFileBytes(temp.file(kTraceName)).rfind(small, 0), 0u);
    EXPECT_EQ(readFileBytes(temp.file(kOldTraceName)), "the oldest run\n");
    testing_support::writeFileBytes(temp.file(kTraceName), large);
    {
        const RunTrace run;
        TraceLine("third").text("run", "rotated");
    }
    EXPECT_EQ(readFileBytes(temp.file(kOldTraceName)), large);
    const std::vector<std::string> lines = linesOf(readFileBytes(temp.file(kTraceName)));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("third: run=rotated"), std::string::npos);
}

TEST(SupportTrace, NeverWritesThroughALinkOrASecondName) {
    using testing_support::plant;
    using testing_support::Planted;
    struct Case {
        const char* name;
        std::u16string planted;  // what is planted, leading to "outside"
        Planted kind;
        bool oversized;  // the trace is over the bound, so that the run rotates it
    };
    const Case cases[] = {
        {"trace symlink", kTraceName, Planted::SymbolicLink, false},
        {"trace hard link", kTraceName, Planted::HardLink, false},
        {"old trace symlink", kOldTraceName, Planted::SymbolicLink, true},
        {"old trace hard link", kOldTraceName, Planted::HardLink, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTemporaryDirectory temp;
        testing_support::writeFileBytes(temp.file(u"outside"), "not the trace's\n");
        if (c.oversized) {
            testing_support::writeFileBytes(temp.file(kTraceName),
                                            std::string(kTraceRotateAboveBytes + 1, 'L'));
        }
        if (!plant(temp.file(c.planted), c.kind, temp.file(u"outside"))) {
            continue;  // links this platform's test build cannot make
        }
        {
            const RunTrace run;
            TraceLine("secret").text("of", "this run");
        }
        EXPECT_EQ(readFileBytes(temp.file(u"outside")), "not the trace's\n");
        if (c.oversized) {
            // The bound holds all the same: the trace starts over.
            EXPECT_EQ(linesOf(readFileBytes(temp.file(kTraceName))).size(), 1u);
        }
    }
}

TEST(SupportTrace, AddressesAndProxiesLoseQueriesUserInformationAndCredentials) {
    struct Case {
        std::string given;
        std::string address;
        std::string host;
        std::string proxy;
    };
    const Case cases[] = {
        {"https://user:pass@cdn.example.com:8443/a/setup.exe?sig=SECRET#frag",
         "https://cdn.example.com:8443/a/setup.exe?[query removed]", "cdn.example.com:8443",
         "https://cdn.example.com:8443"},
        {"http://example.com/setup.exe#part", "http://example.com/setup.exe", "example.com",
         "http://example.com"},
        {"http://a@b@example.com?x=1", "http://example.com?[query removed]", "example.com",
         "http://example.com"},
        {"http://example.com/p@th/x", "http://example.com/p@th/x", "example.com",
         "http://example.com"},
        // Malformed, with '?' and '#' in the password: none of it shows.
        {"http://user:p?s#s@example.com/x", "http://example.com/x", "example.com",
         "http://example.com"},
        {"proxy.corp:3128", "proxy.corp:3128", "proxy.corp:3128", "proxy.corp:3128"},
        {"user:pw@proxy.corp:3128", "proxy.corp:3128", "proxy.corp:3128", "proxy.corp:3128"},
        // A variable's name stays; addresses are never given in this form.
        {"https_proxy=http://u:pw@proxy.corp:3128/", "", "", "https_proxy=http://proxy.corp:3128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        if (!c.address.empty()) {
            EXPECT_EQ(addressForTrace(c.given), c.address);
            EXPECT_EQ(hostForTrace(c.given), c.host);
        }
        EXPECT_EQ(proxyForTrace(c.given), c.proxy);
    }
}

}  // namespace trace
