/*
 * Pins the service's HTTP vocabulary: which status each result code becomes, and the exact
 * spelling, order and values of its header sets. The tests compare what the helpers return with
 * literals, so a changed character or a reordered header fails here. File names for downloads are
 * checked twice, through contentDisposition directly and as the second header of
 * attachmentHeaders.
 */
#include <gtest/gtest.h>

#include "http/HttpHeaders.hpp"
#include "http/RequestResult.hpp"

using namespace Common;

TEST(StatusForResult, MapsEveryResultOntoItsHttpStatus) {
    // The codes -1 and 1000 lie outside the run 0 to 9 and must still give 500, as 8 and 9 do.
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

TEST(HeaderSets, AttachmentFileNamesSurviveAnyName) {
    struct Case {
        std::string name;
        std::string disposition;
    };
    // A name of plain printable characters appears in the quoted form alone. Otherwise the quoted
    // form gets one underscore per replaced character and an encoded form follows with one %XX per
    // byte: "ü" is two bytes, so it gives one "_" but "%C3%BC".
    const std::vector<Case> cases = {
        {"Untitled_v0.0.0.xml", R"(attachment; filename = "Untitled_v0.0.0.xml")"},
        {"with space & (x).xml", R"(attachment; filename = "with space & (x).xml")"},
        {"", R"(attachment; filename = "")"},
        {"evil\r\nX-Injected: 1.xml",
         R"(attachment; filename = "evil__X-Injected: 1.xml"; filename*=UTF-8''evil%0D%0AX-Injected%3A%201.xml)"},
        {"say \"hi\".xml",
         R"(attachment; filename = "say _hi_.xml"; filename*=UTF-8''say%20%22hi%22.xml)"},
        {"back\\slash", R"(attachment; filename = "back_slash"; filename*=UTF-8''back%5Cslash)"},
        {"Bühne €.xml",
         R"(attachment; filename = "B_hne _.xml"; filename*=UTF-8''B%C3%BChne%20%E2%82%AC.xml)"},
        {"tab\there\x7f", R"(attachment; filename = "tab_here_"; filename*=UTF-8''tab%09here%7F)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contentDisposition(c.name), c.disposition) << c.name;
        const auto headers = attachmentHeaders(c.name);
        // Fatal, because the next check indexes headers[1].
        ASSERT_EQ(headers.size(), 2U);
        EXPECT_EQ(headers[1].second, c.disposition);
        // Nothing of the name can end the header line.
        EXPECT_EQ(c.disposition.find_first_of("\r\n"), std::string::npos) << c.name;
    }
}

TEST(HeaderSets, HeaderTextLosesItsControlCharacters) {
    EXPECT_EQ(safeHeaderText("a\r\nX-Injected: 1"), "a  X-Injected: 1");
    // The length 7 is passed explicitly, since a string built from the bare literal would end at
    // the zero byte after "z".
    EXPECT_EQ(safeHeaderText(std::string("z\0e\x1f\x7f\tq", 7)), "z e  \tq");
    EXPECT_EQ(safeHeaderText("Bühne"), "Bühne");
}

TEST(HeaderSets, ToHeadersKeepsOrderAndDuplicates) {
    // "B" stands on both sides of "A", so sorting the pairs or merging equal names would change
    // the result.
    const HttpHeaders pairs = {{"B", "1"}, {"A", "2"}, {"B", "3"}};
    EXPECT_EQ(toHeaders(pairs), pairs);
}
