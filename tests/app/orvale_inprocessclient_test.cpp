// The program answers the tests' in-process client (TaughtCamera's
// inProcessClient, testsupport::HttpPostClient) as it answers curl: the
// same bytes for a route it knows, a route it does not know, and a large
// body. Each pair is asked one after the other of a camera left
// alone, so both see the same state.
//
// Needs root (network namespaces); skips otherwise.
#include "taughtcamera.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using namespace taughtcamera;

TEST(OrvaleInProcessClientTest, AnswersAsCurlIsAnswered)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    const QString why = c.start();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();

    struct Ask {
        const char* name;
        const char* route;
        QJsonObject body;
    };
    const Ask asks[] = {
        {"the parameters", "/dide/system/getparams", {}},
        // Its page of 404 is no JSON: both give {}, so its bytes are compared.
        {"a route the program does not know", "/dide/system/no_such_route", {{"a", 1}}},
        // Below the length of one argument curl can be given (128 kB).
        {"the parameters, with 100 kB beside what they ask", "/dide/system/getparams",
         {{"pad", QString(100 * 1024, QChar('x'))}}},
    };
    for (const Ask& a : asks) {
        const auto byCurl = runClient("curl", {"-s", "-m", "30", "-H", "Content-Type: application/json", "-d",
                                               compact(a.body), c.api() + a.route});
        const auto inProcess = testsupport::HttpPostClient::postBody(c.api() + a.route, QJsonDocument(a.body).toJson(QJsonDocument::Compact));
        ASSERT_TRUE(byCurl && !byCurl->isEmpty()) << a.name << ": curl had no answer";
        ASSERT_TRUE(inProcess) << a.name << ": no answer in process";
        EXPECT_EQ(*inProcess, *byCurl) << a.name;
        // And as TaughtCamera gives it.
        c.inProcessClient = false;
        const QJsonObject viaCurl = c.post(a.route, a.body);
        c.inProcessClient = true;
        EXPECT_EQ(c.post(a.route, a.body), viaCurl) << a.name;
    }

    // A camera that is not there: no answer, as curl gets none.
    c.inProcessClient = true;
    const QString there = c.api();
    EXPECT_EQ(testsupport::HttpPostClient::postJson(there.left(there.lastIndexOf(':')) + ":10415/dide/system/getparams"),
              QJsonObject());
}

}  // namespace
