// The IO-module message format read as bytes: framing, fields, IO words, and
// the texts the camera sends back.
#include "io/iomodule_protocol.h"
#include "support/casenames.h"

#include <gtest/gtest.h>

#include <random>

using namespace iomodule;
using Outcome = IoMessageParse::Outcome;

namespace {

// One row of the table. A Bad or Incomplete row still fills the last four fields, but the test
// returns before it reads them.
struct MessageCase {
    const char* name;
    QByteArray bytes;
    Outcome outcome;
    int used;          // bytes used (Bad and Complete)
    const char* kind;  // Complete only
    int code;
    const char* target;
    int parts;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name. Without it, a
    // failing case would show the struct as a dump of raw bytes.
    friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }
};

class ParseIoMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ParseIoMessage, GivesTheOutcomeAndFields)
{
    const MessageCase& c = GetParam();
    const IoMessageParse r = parseIoMessage(c.bytes, Skt_Session{QStringLiteral("10.0.0.9"), 4567});
    // ASSERT rather than EXPECT: with the wrong outcome the checks below would compare fields that
    // mean nothing. The casts to int let a failure print the two values.
    ASSERT_EQ(int(r.outcome), int(c.outcome)) << c.name << " why: " << r.why.toStdString();
    if (c.outcome == Outcome::Incomplete) {
        // Incomplete must use no bytes, so the caller still has the whole start of the message
        // once more data arrives.
        EXPECT_EQ(r.used, 0);
        return;
    }
    EXPECT_EQ(r.used, c.used);
    if (c.outcome == Outcome::Bad) {
        EXPECT_FALSE(r.why.isEmpty());
        return;
    }
    EXPECT_EQ(r.message.head.kind, QString::fromLatin1(c.kind));
    EXPECT_EQ(r.message.head.code, c.code);
    EXPECT_EQ(r.message.head.target, QString::fromLatin1(c.target));
    EXPECT_EQ(r.message.parts.size(), c.parts);
    // Address and port come from the session passed in, not from the message bytes, so they are
    // the same for every Complete row.
    EXPECT_EQ(r.message.head.address, QStringLiteral("10.0.0.9"));
    EXPECT_EQ(r.message.head.port, 4567);
}

// The used count is in raw input bytes, from the start through the first '>', with spaces and
// leading garbage included: "xx<S;3;io7>" is 2 + 9 = 11. The row with a zero byte passes its
// length of 10 explicitly, because a QByteArray made from a plain C string would end at the zero
// and lose the '>' behind it.
const MessageCase kMessages[] = {
    {"heartbeat", "<S;3;io7;10000000;00000000>", Outcome::Complete, 27, "S", 3, "io7", 5},
    {"spaces removed", "< S ; 3 ;io7;1000 0000;00000000>", Outcome::Complete, 32, "S", 3, "io7", 5},
    {"two fields, no target", "<A;1>", Outcome::Complete, 5, "A", 1, "", 2},
    {"empty fields kept", "<A;21;;>", Outcome::Complete, 8, "A", 21, "", 4},
    {"code not a number is 0", "<S;x3;io7>", Outcome::Complete, 10, "S", 0, "io7", 3},
    {"first of two messages", "<S;5;io7;10000000><S;3;io7;a;b>", Outcome::Complete, 18, "S", 5, "io7", 4},
    {"cut at the first close", "<S;5;io7;1>0>", Outcome::Complete, 11, "S", 5, "io7", 4},
    {"no close yet", "<S;3;io7;10000000", Outcome::Incomplete, 0, "", 0, "", 0},
    {"empty", "", Outcome::Incomplete, 0, "", 0, "", 0},
    {"close only after a zero byte", QByteArray("<S;3;io7\0>", 10), Outcome::Incomplete, 0, "", 0, "", 0},
    {"too short", "<A;>", Outcome::Bad, 4, "", 0, "", 0},
    {"only spaces inside", "<    >", Outcome::Bad, 6, "", 0, "", 0},
    {"one field", "<S3io7>", Outcome::Bad, 7, "", 0, "", 0},
    {"garbage before the open", "xx<S;3;io7>", Outcome::Bad, 11, "", 0, "", 0},
    {"lone close", ">", Outcome::Bad, 1, "", 0, "", 0},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseIoMessage, ::testing::ValuesIn(kMessages),
                         testsupport::CaseName());

TEST(ParseIoMessageText, ToleratesATrailingCarriageReturnAndSpaces)
{
    const IoMessageParse plain = parseIoMessageText("<S;3;io7;10000000;00000000>");
    const IoMessageParse noisy = parseIoMessageText("< S;3; io7;1000 0000 ;00000000 >\r");
    ASSERT_EQ(int(noisy.outcome), int(Outcome::Complete));
    // Both stripped text and parts must match the plain parse, so a space inside a word ("1000
    // 0000") has to vanish as well as those around the separators.
    EXPECT_EQ(noisy.message.stripped, plain.message.stripped);
    EXPECT_EQ(noisy.message.parts, plain.message.parts);
}

// This entry point takes one whole message. A missing '>' is therefore Bad here, where
// parseIoMessage calls it Incomplete and waits for more.
TEST(ParseIoMessageText, IsBadWhenTheTextDoesNotEndTheMessage)
{
    EXPECT_EQ(int(parseIoMessageText("<S;3;io7>junk").outcome), int(Outcome::Bad));
    EXPECT_EQ(int(parseIoMessageText("<S;3;io7").outcome), int(Outcome::Bad));
    EXPECT_EQ(int(parseIoMessageText("\r").outcome), int(Outcome::Bad));
}

TEST(ParseIoDatagram, SplitsMessagesInOrderAndCountsWhatIsLeft)
{
    const IoDatagramParse d = parseIoDatagram("<S;5;io7;10000000><S;3;io7;10000000;00000000>\r\n<S;3");
    ASSERT_EQ(d.messages.size(), 2);
    EXPECT_EQ(d.messages.at(0).message.head.code, 5);
    EXPECT_EQ(d.messages.at(1).message.head.code, 3);
    // "\r\n<S;3" has no '>': it cannot form a message.
    EXPECT_EQ(d.dropped, 6);
}

TEST(ParseIoDatagram, IgnoresEverythingFromTheFirstZeroByte)
{
    // The length is explicit so that the zero byte and the second message are really in the input:
    // 5 + 1 + 10 = 16.
    const IoDatagramParse d = parseIoDatagram(QByteArray("<A;1>\0<A;21;APP>", 16));
    ASSERT_EQ(d.messages.size(), 1);
    EXPECT_EQ(d.messages.at(0).message.head.code, 1);
    // Bytes from the zero on are not counted as dropped either; the fuzz test below relies on this
    // when it adds up the sizes.
    EXPECT_EQ(d.dropped, 0);
}

TEST(ParseIoDatagram, KeepsBadMessagesBetweenGoodOnes)
{
    // "junk>" is cut at its own '>', so it becomes one Bad entry in its place and the message
    // after it is still read.
    const IoDatagramParse d = parseIoDatagram("<A;1>junk><A;10;API>");
    ASSERT_EQ(d.messages.size(), 3);
    EXPECT_EQ(int(d.messages.at(0).outcome), int(Outcome::Complete));
    EXPECT_EQ(int(d.messages.at(1).outcome), int(Outcome::Bad));
    EXPECT_EQ(int(d.messages.at(2).outcome), int(Outcome::Complete));
    EXPECT_EQ(d.messages.at(2).message.head.target, QStringLiteral("API"));
}

struct WordCase {
    const char* text;
    int bits;  // -1: no value
};

TEST(ParseIoWord, TakesExactlyEightBinaryCharactersFirstIsBitZero)
{
    // The third character is bit 2, so "00100000" gives 4. " 0000000" has eight characters and
    // still fails: this function does not strip spaces itself.
    const WordCase cases[] = {
        {"00000000", 0},   {"10000000", 1},  {"00100000", 4},   {"11111111", 255},
        {"1000000", -1},   {"100000000", -1}, {"20000000", -1}, {"1000000x", -1},
        {"", -1},          {" 0000000", -1},  {"-1000000", -1},
    };
    for (const WordCase& c : cases) {
        const std::optional<int> v = parseIoWord(QString::fromLatin1(c.text));
        if (c.bits < 0)
            EXPECT_FALSE(v.has_value()) << c.text;
        else
            EXPECT_EQ(v.value_or(-1), c.bits) << c.text;
    }
}

TEST(ModifyCellsGroupText, TakesEverythingAfterTheTarget)
{
    EXPECT_EQ(modifyCellsGroupText(QStringLiteral("A;22;C1;(M1);();(C1;10.0.0.1);()")).value_or(QString()),
              QStringLiteral("(M1);();(C1;10.0.0.1);()"));
    // The fallback "x" tells an empty group text, which is valid after the last separator, from no
    // value at all.
    EXPECT_EQ(modifyCellsGroupText(QStringLiteral("A;22;C1;")).value_or(QStringLiteral("x")), QString());
    EXPECT_FALSE(modifyCellsGroupText(QStringLiteral("A;22;C1")).has_value());
    EXPECT_FALSE(modifyCellsGroupText(QStringLiteral("C;22;C1;(M1)")).has_value());
}

TEST(Replies, AreTheTextsThePeersExpect)
{
    EXPECT_EQ(heartbeatReply(QStringLiteral("cam1")), QByteArray("<C;3;cam1>"));
    EXPECT_EQ(needRepairReply(QStringLiteral("cam1"), QStringLiteral("10.0.0.1")), QByteArray("<C;4;cam1;10.0.0.1>"));
    EXPECT_EQ(inputStateReply(QStringLiteral("cam1")), QByteArray("<C;5;cam1;OK>"));
    EXPECT_EQ(apiDiscoverReply(QStringLiteral("M1"), QStringLiteral("10.0.0.1")), QByteArray("<C;10;M1;10.0.0.1>"));
    // An empty address keeps its separator, so the number of fields does not change.
    EXPECT_EQ(apiDiscoverReply(QStringLiteral("M1"), QString()), QByteArray("<C;10;M1;>"));
    EXPECT_EQ(discoverReply(QStringLiteral("cam1"), QStringLiteral("AA:BB:CC:DD:EE:FF"), QStringLiteral("(M1);();();()")),
              QByteArray("<C;21;cam1;AA:BB:CC:DD:EE:FF;V1.0.5.29;(M1);();();()>"));
    EXPECT_EQ(modifyCellsReply(QStringLiteral("cam1")), QByteArray("<C;22;cam1;OK>"));
    EXPECT_EQ(outputFrame(QStringLiteral("cam1"), 0b100), QByteArray("<C;6;cam1;00100000>"));
    // 0x1ff has nine bits set; bit 8 has no character in the word and is left out.
    EXPECT_EQ(outputFrame(QStringLiteral("cam1"), 0x1ff), QByteArray("<C;6;cam1;11111111>"));
}

// Random, truncated and mutated datagrams: every one is taken apart into
// Bad and Complete messages plus a dropped rest that together use every byte
// before the first zero byte, and nothing crashes.
TEST(ParseIoDatagramFuzz, AccountsForEveryByteOfAnyInput)
{
    // A fixed seed, with plain remainders instead of standard distributions, whose results differ
    // between libraries, keeps a failure repeatable.
    std::mt19937 rng(20240611);
    const QByteArray seeds[] = {
        "<S;3;io7;10000000;00000000>", "<S;5;io7;10000000>", "<A;21;APP>", "<A;22;C1;(M1);();(C1;1.2.3.4);()>",
        "<C;21;C2;AA:BB;V1.0.5.29;(M1);();();()>", "<S;4;io7;10.0.0.2>",
    };
    const char alphabet[] = "<>;; SAC0123456789\r\n\0xyz";
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes;
        switch (round % 3) {
        case 0: {  // pure noise from the protocol's own characters
            const int n = int(rng() % 300);
            // sizeof counts past the zero byte inside the alphabet, where strlen would stop; the
            // minus one leaves out only the terminator.
            for (int i = 0; i < n; ++i)
                bytes.append(alphabet[rng() % (sizeof(alphabet) - 1)]);
            break;
        }
        case 1: {  // a few real messages, truncated anywhere
            const int k = 1 + int(rng() % 4);
            for (int i = 0; i < k; ++i)
                bytes += seeds[rng() % (sizeof(seeds) / sizeof(seeds[0]))];
            // The remainder runs from 0 to the full size, so both an empty and an uncut datagram
            // can come up.
            bytes.truncate(int(rng() % (bytes.size() + 1)));
            break;
        }
        default: {  // real messages with random bytes changed
            bytes = seeds[rng() % (sizeof(seeds) / sizeof(seeds[0]))];
            const int flips = 1 + int(rng() % 4);
            // A changed byte may become zero, which moves the end of the text forward, or may be a
            // '<' or '>', which changes the framing.
            for (int i = 0; i < flips; ++i)
                bytes[int(rng() % bytes.size())] = char(rng() % 256);
            break;
        }
        }
        const IoDatagramParse d = parseIoDatagram(bytes);
        const int zero = bytes.indexOf('\0');
        const int textSize = zero < 0 ? bytes.size() : zero;
        int used = d.dropped;
        for (const IoMessageParse& m : d.messages) {
            // Nothing follows a datagram, so an unfinished tail belongs in the dropped count and
            // never in the list.
            ASSERT_NE(int(m.outcome), int(Outcome::Incomplete));
            ASSERT_GT(m.used, 0);
            ASSERT_TRUE(m.raw.endsWith('>'));
            used += m.used;
        }
        ASSERT_EQ(used, textSize) << bytes.toHex().toStdString();
        ASSERT_LT(d.dropped, textSize + 1);
    }
}

}  // namespace
