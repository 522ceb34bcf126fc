// The readers of request values: what counts as a whole number, and that a
// refusal names its key.
#include "httpapi/requestvalues.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace requestvalues;

TEST(RequestValuesTest, WholeNumbersAndWhatIsNotOne)
{
    struct Case {
        const char* json;  // {"v": ...}
        bool whole;
        // Compared only where whole is true.
        int value;
    };
    // The limits are those of a 32-bit int: 2147483647 is taken, 2147483648 is not. Text counts
    // when it is digits with an optional minus, so "-3" passes while "+7", " 7" and "3.5" are
    // refused. Booleans are not read as 0 or 1.
    const Case cases[] = {
        {"3", true, 3},          {"-1", true, -1},           {"0", true, 0},
        {"2147483647", true, 2147483647}, {"\"12\"", true, 12}, {"\"-3\"", true, -3},
        {"3.5", false, 0},       {"true", false, 0},         {"false", false, 0},
        {"null", false, 0},      {"2147483648", false, 0},   {"-2147483649", false, 0},
        {"1e300", false, 0},     {"\"3.5\"", false, 0},      {"\"\"", false, 0},
        {"\" 7\"", false, 0},    {"\"+7\"", false, 0},       {"\"x\"", false, 0},
        {"[3]", false, 0},       {"{\"a\":3}", false, 0},
    };
    for (const Case& c : cases) {
        // The case is put into a JSON text and parsed, so a quoted 12 arrives as a string and a
        // bare 3 as a number.
        const QJsonObject o = QJsonDocument::fromJson(QByteArray("{\"v\":") + c.json + "}").object();
        // No case expects -99, so a reader that accepts a value without writing it is noticed.
        int out = -99;
        EXPECT_EQ(wholeNumber(o.value("v"), &out), c.whole) << c.json;
        if (c.whole) {
            EXPECT_EQ(out, c.value) << c.json;
        }
    }
}

TEST(RequestValuesTest, RefusalsNameTheirKey)
{
    // Each key holds the wrong kind for its reader: a fraction, a number for text, a list with one
    // element that is not text, and text for an object.
    const QJsonObject body{{"n", 3.5}, {"t", 4}, {"l", QJsonArray{"a", 1}}, {"o", "x"}};
    int i = 0;
    bool present = false;
    QString s;
    QStringList list;
    QJsonObject o;
    // The readers return the reason for a refusal, and an empty string means accepted.
    EXPECT_TRUE(requireWhole(body, "missing", &i).contains("\"missing\""));
    EXPECT_TRUE(requireWhole(body, "n", &i).contains("\"n\""));
    // An absent optional key is no refusal; present tells it apart from a key that was given.
    EXPECT_TRUE(optionalWhole(body, "absent", &i, &present).isEmpty());
    EXPECT_FALSE(present);
    EXPECT_TRUE(requireText(body, "t", &s).contains("\"t\""));
    EXPECT_TRUE(optionalTextList(body, "l", &list, &present).contains("\"l\""));
    EXPECT_TRUE(requireObject(body, "o", &o).contains("\"o\""));
    // An empty list is a given value: accepted, with present set and nothing in the list.
    EXPECT_TRUE(optionalTextList(QJsonObject{{"l", QJsonArray{}}}, "l", &list, &present).isEmpty());
    EXPECT_TRUE(present);
    EXPECT_TRUE(list.isEmpty());
}

// A yes-or-no key: the forms an operator writes for each, and nothing else.
TEST(RequestValuesTest, YesOrNoTakesItsFormsAndRefusesAnythingElse)
{
    struct Case {
        const char* json;  // the body
        bool refused;
        // Has a meaning only where refused is false.
        bool yes;
    };
    // Letter case does not matter ("Yes", "NO"), and a number is yes unless it is 0, so -2.5 is
    // yes. The text "1" is refused although the number 1 is taken, and "on" is refused although
    // "off" is a no. A missing key means no, but an explicit null is refused.
    const Case cases[] = {
        {R"({"v":true})", false, true},     {R"({"v":"true"})", false, true},   {R"({"v":"yes"})", false, true},
        {R"({"v":"Yes"})", false, true},    {R"({"v":1})", false, true},        {R"({"v":-2.5})", false, true},
        {R"({"v":false})", false, false},   {R"({"v":"false"})", false, false}, {R"({"v":"no"})", false, false},
        {R"({"v":"off"})", false, false},   {R"({"v":"NO"})", false, false},    {R"({"v":0})", false, false},
        {R"({})", false, false},            {R"({"v":"maybe"})", true, false},  {R"({"v":""})", true, false},
        {R"({"v":"1"})", true, false},      {R"({"v":"on"})", true, false},     {R"({"v":null})", true, false},
        {R"({"v":[true]})", true, false},   {R"({"v":{}})", true, false},
    };
    for (const Case& c : cases) {
        const QJsonObject body = QJsonDocument::fromJson(c.json).object();
        // Starts as the opposite of the expected answer, so the reader has to write it, also for
        // the body without the key.
        bool out = !c.yes;
        const QString why = optionalYesNo(body, "v", &out);
        EXPECT_EQ(!why.isEmpty(), c.refused) << c.json;
        if (c.refused) {
            EXPECT_TRUE(why.contains("\"v\"")) << c.json;
        } else {
            EXPECT_EQ(out, c.yes) << c.json;
        }
    }
}
