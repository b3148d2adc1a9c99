/*
 * Checks how UUIDs are made, written and read. Name-based ids must match fixed values, while
 * random ids can be tested only for version, variant and uniqueness. The reading tests compare
 * against bytes spelled out by hand, so an error shared by uuidToText and uuidFromText would still
 * show; the last test then joins the two with random ids.
 */
#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device/ZeltoIDGenerator.hpp"

namespace {

using Common::deviceIdFromText;
using Common::randomUuid;
using Common::uuidFromText;
using Common::uuidToText;

// Version digit (first of the third group) and RFC 4122 variant (first of the fourth group).
void expectVersionAndVariant(const boost::uuids::uuid& id, char version) {
    // Dashes stand at 8, 13, 18 and 23, so 14 and 19 start the third and fourth groups:
    // "c7fa7013-9189-5720-ac74-5c46367e27c4" has '5' and 'a' there. The size assertion comes first
    // because it leaves this helper before a short text is indexed.
    const std::string text = uuidToText(id);
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], version) << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
}

struct DeviceIdCase {
    std::string identifier;
    const char* expected;  // computed with an independent RFC 4122 implementation
};

TEST(DeviceIdFromText, IsTheVersionFiveUuidOfTheTextInTheDeviceNamespace) {
    const DeviceIdCase cases[] = {
        {"", "37e393b3-ed1c-5f66-b9e4-6d38b955f4a1"},
        {"AMP-1234", "c7fa7013-9189-5720-ac74-5c46367e27c4"},
        {"amp-1234", "8703815a-75ad-5121-b406-cea4a0af4b10"},        // no case folding
        {"Ger\xc3\xa4t 7", "624c392f-5928-54a7-93ec-6fc8e8a4f82d"},  // UTF-8 bytes as they are
    };
    for (const auto& c : cases) {
        const auto id = deviceIdFromText(c.identifier);
        EXPECT_EQ(uuidToText(id), c.expected) << "'" << c.identifier << "'";
        // A second call must give the same id, so nothing but the text may enter into it.
        EXPECT_EQ(deviceIdFromText(c.identifier), id) << "'" << c.identifier << "'";
        expectVersionAndVariant(id, '5');
    }
}

TEST(RandomUuid, GivesDistinctVersionFourUuids) {
    const auto first = randomUuid();
    const auto second = randomUuid();
    EXPECT_NE(first, second);
    expectVersionAndVariant(first, '4');
    expectVersionAndVariant(second, '4');
}

TEST(RandomUuid, StaysUniqueWhenCalledFromSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    // Sized before the threads start, so the outer vector never reallocates under them. Each
    // thread appends to its own inner vector, which needs no lock.
    std::vector<std::vector<boost::uuids::uuid>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it while earlier threads are
        // still running.
        threads.emplace_back([&results, t] {
            for (int i = 0; i < kPerThread; ++i) results[t].push_back(randomUuid());
        });
    }
    // The results may be read only after every thread has been joined.
    for (auto& thread : threads) thread.join();
    std::set<boost::uuids::uuid> unique;
    for (const auto& batch : results) unique.insert(batch.begin(), batch.end());
    // The set drops duplicates, so it reaches 4 * 200 = 800 entries only if no id was given twice.
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(UuidToText, WritesCanonicalLowerCaseGroups) {
    // All sixteen bytes differ, so a swapped byte or group would change the text.
    const boost::uuids::uuid id = {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc,
                                    0xba, 0x98, 0x76, 0x54, 0x32, 0x10}};
    EXPECT_EQ(uuidToText(id), "01234567-89ab-cdef-fedc-ba9876543210");
}

TEST(UuidFromText, AcceptsEveryWrittenFormOfTheSameUuid) {
    const std::string canonical = "0123abcd-89ab-cdef-fedc-ba9876543210";
    const boost::uuids::uuid expected = {{0x01, 0x23, 0xab, 0xcd, 0x89, 0xab, 0xcd, 0xef, 0xfe,
                                          0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}};
    // Dashes and braces are optional and letter case is free. Text after a complete dashed UUID,
    // or after its closing brace, is ignored.
    const std::string accepted[] = {
        canonical,
        "0123ABCD-89AB-CDEF-FEDC-BA9876543210",
        "0123aBcD-89Ab-cDeF-FeDc-bA9876543210",
        "{0123abcd-89ab-cdef-fedc-ba9876543210}",
        "{0123ABCD-89AB-CDEF-FEDC-BA9876543210}",
        "0123abcd89abcdeffedcba9876543210",
        "{0123abcd89abcdeffedcba9876543210}",
        canonical + "trailing text",
        canonical + "-0000",
        "{0123abcd-89ab-cdef-fedc-ba9876543210}xyz",
    };
    for (const auto& text : accepted) {
        EXPECT_EQ(uuidFromText(text), expected) << text;
        EXPECT_EQ(uuidToText(uuidFromText(text)), canonical) << text;
    }
}

TEST(UuidFromText, RejectsMalformedTextWithInvalidUuid) {
    const std::string rejected[] = {
        "",
        "0123abcd-89ab-cdef-fedc-ba987654321",    // 35 characters
        "0123abc-d89ab-cdef-fedc-ba9876543210",   // dash one place early
        "0123abcd-89abc-def-fedc-ba9876543210",   // dash one place late
        "0123abcd-89abcdef-fedc-ba9876543210",    // dashed form missing a dash
        "0123abcd89ab-cdef-fedc-ba9876543210",    // dashes after the first group only
        "0123abcg-89ab-cdef-fedc-ba9876543210",   // not a hexadecimal digit
        "{0123abcd-89ab-cdef-fedc-ba9876543210",  // missing closing brace
        "{0123abcd-89ab-cdef-fedc-ba9876543210]",
        "not a uuid",
    };
    for (const auto& text : rejected) {
        try {
            uuidFromText(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Invalid UUID") << text;
        }
    }
}

TEST(UuidFromText, ReadsBackWhatUuidToTextWrote) {
    for (int i = 0; i < 20; ++i) {
        const auto id = randomUuid();
        EXPECT_EQ(uuidFromText(uuidToText(id)), id);
    }
}

}  // namespace
