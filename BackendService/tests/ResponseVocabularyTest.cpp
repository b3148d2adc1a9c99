#include <gtest/gtest.h>

#include "HttpHeaders.hpp"
#include "RequestResult.hpp"

using namespace Common;

TEST(StatusForResult, MapsEveryResultOntoItsHttpStatus) {
    const std::vector<std::pair<std::int32_t, int>> table = {
        {0, 200}, {1, 412}, {2, 405}, {3, 405}, {4, 404},  {5, 404},
        {6, 404}, {7, 400}, {8, 500}, {9, 500}, {-1, 500}, {1000, 500}};
    for (const auto& [result, http] : table) {
        EXPECT_EQ(statusForResult(result), http) << "result " << result;
    }
    EXPECT_EQ(statusForResult(ResultStatus::EventConnectionNotFound), 405);
    EXPECT_EQ(statusForResult(ResultStatus::UnsupportedVersion), 404);
}

TEST(HeaderSets, CorsHeadersAreTheFourInOrder) {
    const HttpHeaders expected = {
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "OPTIONS,PUT,GET,POST,DELETE"},
        {"Access-Control-Allow-Headers",
         "Origin, X-Requested-With, Content-Type, Accept, Key, X-Zelto-Event-Connection-ID"},
        {"Access-Control-Expose-Headers", "*"}};
    EXPECT_EQ(corsHeaders(), expected);
}

TEST(HeaderSets, ContentHeaders) {
    EXPECT_EQ(jsonHeaders(17),
              (HttpHeaders{{"Content-Type", "application/json"}, {"Content-Length", "17"}}));
    EXPECT_EQ(textHeaders(0),
              (HttpHeaders{{"Content-Type", "text/plain charset=UTF-8"}, {"Content-Length", "0"}}));
    EXPECT_EQ(contentHeaders("text/csv", 1234567),
              (HttpHeaders{{"Content-Type", "text/csv"}, {"Content-Length", "1234567"}}));
}

TEST(HeaderSets, AttachmentHeadersKeepTheirOddSpelling) {
    EXPECT_EQ(attachmentHeaders("project.xml"),
              (HttpHeaders{{"ContentType", "application/octet-stream"},
                           {"Content-Disposition", "attachment; filename = \"project.xml\""}}));
}

TEST(HeaderSets, ToHeadersKeepsOrderAndDuplicates) {
    const HttpHeaders pairs = {{"B", "1"}, {"A", "2"}, {"B", "3"}};
    EXPECT_EQ(toHeaders(pairs), pairs);
}
