#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/UploadRequests.h"

namespace zelvora::test {
namespace {

using Request = UploadRequests::Request;

// One step of a script played against a queue, with what it must give.
struct Step {
    enum Op { Add, Cancel, Start, Sent, Fail, Clear } op;
    Request request{};     // Add, Cancel: the request; Start: the one expected (when `result`)
    bool result = true;    // Add, Cancel, Fail: the result; Start: whether a request is given
    std::size_t size = 0;  // Size() afterwards
};

struct Script {
    const char* label;
    std::vector<Step> steps;
};

Step AddOf(uint32_t piece, std::size_t size) {
    return {Step::Add, {piece, 0, 16384}, true, size};
}
Step StartOf(uint32_t piece, std::size_t size) {
    return {Step::Start, {piece, 0, 16384}, true, size};
}

class UploadRequestsScriptTest : public ::testing::TestWithParam<Script> {};

TEST_P(UploadRequestsScriptTest, GivesWhatTheScriptExpects) {
    UploadRequests queue;
    int index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (step.op) {
            case Step::Add:
                EXPECT_EQ(queue.Add(step.request), step.result);
                break;
            case Step::Cancel:
                EXPECT_EQ(queue.Cancel(step.request), step.result);
                break;
            case Step::Start: {
                const std::optional<Request> next = queue.StartNext();
                ASSERT_EQ(next.has_value(), step.result);
                if (next) {
                    EXPECT_EQ(*next, step.request);
                }
                break;
            }
            case Step::Sent:
                queue.Sent();
                break;
            case Step::Fail:
                EXPECT_EQ(queue.ReadFailed(), step.result);
                break;
            case Step::Clear:
                queue.Clear();
                break;
        }
        EXPECT_EQ(queue.Size(), step.size);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, UploadRequestsScriptTest,
    ::testing::Values(Script{"OldestFirstAndOneAtATime",
                             {AddOf(1, 1),
                              AddOf(2, 2),
                              AddOf(3, 3),
                              StartOf(1, 3),
                              {Step::Start, {}, false, 3},  // the first block is still on its way
                              {Step::Sent, {}, true, 2},
                              StartOf(2, 2),
                              {Step::Sent, {}, true, 1},
                              StartOf(3, 1),
                              {Step::Sent, {}, true, 0},
                              {Step::Start, {}, false, 0}}},
                      Script{"CancelSparesTheBlockOnItsWay",
                             {AddOf(1, 1),
                              AddOf(2, 2),
                              StartOf(1, 2),
                              {Step::Cancel, {1, 0, 16384}, false, 2},
                              {Step::Cancel, {2, 0, 16384}, true, 1},
                              {Step::Cancel, {2, 0, 16384}, false, 1}}},
                      Script{"CancelMatchesAllThreeValuesAndTakesOneOfTwins",
                             {AddOf(1, 1),
                              AddOf(5, 2),
                              AddOf(5, 3),
                              AddOf(7, 4),
                              {Step::Cancel, {5, 0, 16383}, false, 4},
                              {Step::Cancel, {5, 16384, 16384}, false, 4},
                              {Step::Cancel, {5, 0, 16384}, true, 3},
                              StartOf(1, 3),
                              {Step::Sent, {}, true, 2},
                              StartOf(5, 2),
                              {Step::Sent, {}, true, 1},
                              StartOf(7, 1)}},
                      Script{"ReadsFailingInARowDropThePeer",
                             {AddOf(1, 1),
                              AddOf(2, 2),
                              AddOf(3, 3),
                              AddOf(4, 4),
                              AddOf(5, 5),
                              AddOf(6, 6),
                              StartOf(1, 6),
                              {Step::Fail, {}, false, 5},
                              StartOf(2, 5),
                              {Step::Fail, {}, false, 4},
                              StartOf(3, 4),
                              {Step::Sent, {}, true, 3},
                              StartOf(4, 3),
                              {Step::Fail, {}, false, 2},
                              StartOf(5, 2),
                              {Step::Fail, {}, false, 1},
                              StartOf(6, 1),
                              {Step::Fail, {}, true, 0}}},
                      Script{"ChokeForgetsEverything",
                             {AddOf(1, 1),
                              AddOf(2, 2),
                              StartOf(1, 2),
                              {Step::Clear, {}, true, 0},
                              {Step::Start, {}, false, 0},
                              {Step::Sent, {}, true, 0},
                              AddOf(3, 1),
                              StartOf(3, 1)}}),
    [](const ::testing::TestParamInfo<Script>& test) { return test.param.label; });

// The ring wraps and grows while requests come and go: order is kept across both.
TEST(UploadRequestsTest, OrderSurvivesWrapAndGrowth) {
    UploadRequests queue;
    uint32_t added = 0;
    uint32_t served = 0;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 7; ++i)
            ASSERT_TRUE(queue.Add({added++, 0, 16384}));
        for (int i = 0; i < 5; ++i) {
            const std::optional<Request> next = queue.StartNext();
            ASSERT_TRUE(next);
            EXPECT_EQ(next->piece, served++);
            queue.Sent();
        }
    }
    EXPECT_EQ(queue.Size(), added - served);
    while (const std::optional<Request> next = queue.StartNext()) {
        EXPECT_EQ(next->piece, served++);
        queue.Sent();
    }
    EXPECT_EQ(served, added);
}

// A flood is refused at the bound; the request on its way does not count against it.
TEST(UploadRequestsTest, RefusesBeyondTheBound) {
    UploadRequests queue;
    for (uint32_t i = 0; i < UploadRequests::kMostWaiting; ++i)
        ASSERT_TRUE(queue.Add({i, 0, 16384}));
    EXPECT_FALSE(queue.Add({0, 0, 1}));
    EXPECT_EQ(queue.WaitingCount(), UploadRequests::kMostWaiting);
    ASSERT_TRUE(queue.StartNext());
    EXPECT_TRUE(queue.Add({0, 0, 1}));
    EXPECT_FALSE(queue.Add({0, 0, 2}));
    EXPECT_EQ(queue.Size(), UploadRequests::kMostWaiting + 1);
}

}  // namespace
}  // namespace zelvora::test
