/*
 * Drives UploadRequests through scripted sequences and three direct tests. Each Script is a list
 * of Steps, and the parameterized test plays them in order against one fresh queue. For each step
 * it calls the operation named by op, checks the return value where the step gives one, and then
 * checks Size(). The scripts cover serving order, retirement by stream position, cancelling,
 * repeated read failures, Drop and Clear. The plain tests cover the read-ahead bound, ring wrap
 * and growth, and the waiting bound.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/UploadRequests.h"

namespace zelvora::test {
namespace {

using Request = UploadRequests::Request;

// One step of a script played against a queue, with what it must give.
struct Step {
    // The switch below maps each Op to one UploadRequests call: Queue to Queued, Sent to SentUpTo,
    // Fail to ReadFailed, and the rest to the call of the same name.
    enum Op { Add, Cancel, Start, Queue, Sent, Drop, Fail, Clear } op;
    Request request{};     // Add, Cancel: the request; Start: the one expected (when `result`)
    bool result = true;    // Add, Cancel, Fail: the result; Start: whether a request is given
    // Checked after every step, whatever the op. It counts requests still waiting, the one being
    // read and blocks queued but not yet sent: three adds, then one started and queued, still
    // gives 3.
    std::size_t size = 0;  // Size() afterwards
    // Positions are cumulative byte counts of the outgoing stream, so SentUpTo(150) retires a
    // block queued to end at 100 but not one ending at 200.
    uint64_t at = 0;       // Queue: where the block ends in the stream; Sent: bytes sent in all
};

struct Script {
    const char* label;
    std::vector<Step> steps;
};

// These helpers all use offset 0 and length 16384, so their requests differ only by piece; size is
// the expected Size() after the step.
Step AddOf(uint32_t piece, std::size_t size) {
    return {Step::Add, {piece, 0, 16384}, true, size};
}
Step StartOf(uint32_t piece, std::size_t size) {
    return {Step::Start, {piece, 0, 16384}, true, size};
}
// Expects StartNext to give nothing; the request field is left empty because it is never compared
// in that case.
Step NoStart(std::size_t size) {
    return {Step::Start, {}, false, size};
}
Step QueueAt(uint64_t end, std::size_t size) {
    return {Step::Queue, {}, true, size, end};
}
Step SentUpTo(uint64_t total, std::size_t size) {
    return {Step::Sent, {}, true, size, total};
}

class UploadRequestsScriptTest : public ::testing::TestWithParam<Script> {};

TEST_P(UploadRequestsScriptTest, GivesWhatTheScriptExpects) {
    UploadRequests queue;
    // Numbered through SCOPED_TRACE so that a failing expectation names the step that broke.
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
                // ASSERT rather than EXPECT, so a missing request stops the script before *next is
                // read.
                ASSERT_EQ(next.has_value(), step.result);
                if (next) {
                    EXPECT_EQ(*next, step.request);
                }
                break;
            }
            case Step::Queue:
                queue.Queued(step.at);
                break;
            case Step::Sent:
                queue.SentUpTo(step.at);
                break;
            case Step::Drop:
                queue.Drop();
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

// In the first script, piece 1 is queued to end at 100 and piece 2 at 200; SentUpTo(99) leaves
// Size at 3, SentUpTo(150) retires only the first, and SentUpTo(300) empties the queue. Later
// scripts show that ReadFailed returns true only on the third failure in a row since the last good
// read. They also show that Clear drops waiting requests and the one being read, but keeps blocks
// already queued.
INSTANTIATE_TEST_SUITE_P(
    Scripts, UploadRequestsScriptTest,
    ::testing::Values(
        Script{"OldestFirstAndRetiredByStreamPosition",
               {AddOf(1, 1), AddOf(2, 2), AddOf(3, 3), StartOf(1, 3),
                NoStart(3),  // the one taken has not been read yet
                QueueAt(100, 3), StartOf(2, 3), QueueAt(200, 3),
                SentUpTo(99, 3),  // block 1 has not left completely
                SentUpTo(150, 2), StartOf(3, 2), QueueAt(300, 2), SentUpTo(300, 0), NoStart(0)}},
        Script{"CancelSparesBlocksAlreadyRead",
               {AddOf(1, 1),
                AddOf(2, 2),
                StartOf(1, 2),
                QueueAt(100, 2),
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
                QueueAt(10, 3),
                StartOf(5, 3),
                QueueAt(20, 3),
                StartOf(7, 3),
                QueueAt(30, 3),
                SentUpTo(30, 0)}},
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
                QueueAt(100, 4),  // a good read: the count starts over
                StartOf(4, 4),
                {Step::Fail, {}, false, 3},
                StartOf(5, 3),
                {Step::Fail, {}, false, 2},
                StartOf(6, 2),
                {Step::Fail, {}, true, 1}}},
        Script{"APieceNoLongerOursIsGivenUp",
               {AddOf(1, 1), AddOf(2, 2), StartOf(1, 2), {Step::Drop, {}, true, 1}, StartOf(2, 1)}},
        Script{"ChokeForgetsTheWaitingButNotTheBlocksOnTheirWay",
               {AddOf(1, 1),
                AddOf(2, 2),
                AddOf(3, 3),
                StartOf(1, 3),
                QueueAt(100, 3),
                StartOf(2, 3),
                {Step::Clear, {}, true, 1},  // the request being read goes too
                NoStart(1),
                AddOf(4, 2),
                StartOf(4, 2),
                QueueAt(200, 2),
                SentUpTo(100, 1),
                SentUpTo(200, 0)}}),
    [](const ::testing::TestParamInfo<Script>& test) { return test.param.label; });

// However many requests wait, no more than kMostInFlight blocks are read ahead of the socket;
// each block that leaves makes room for exactly one more.
TEST(UploadRequestsTest, ReadsAheadAtMostTheBoundOfBlocks) {
    UploadRequests queue;
    for (uint32_t i = 0; i < 20; ++i)
        ASSERT_TRUE(queue.Add({i, 0, 16384}));
    uint64_t end = 0;
    // Each started block is queued at once so the next StartNext is allowed. Ends grow by 16397
    // per block, so the first block ends at 16397 and the second at 32794.
    for (std::size_t i = 0; i < UploadRequests::kMostInFlight; ++i) {
        const std::optional<Request> next = queue.StartNext();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->piece, i);
        queue.Queued(end += 16397);
    }
    // The retire-then-start check below needs more than one block in flight, so that exactly one
    // is retired while the others remain.
    EXPECT_GT(UploadRequests::kMostInFlight, 1u);
    EXPECT_EQ(queue.InFlightCount(), UploadRequests::kMostInFlight);
    EXPECT_FALSE(queue.StartNext());
    // Exactly the first block's end, so only that block leaves and one slot opens.
    queue.SentUpTo(16397);
    EXPECT_EQ(queue.InFlightCount(), UploadRequests::kMostInFlight - 1);
    const std::optional<Request> next = queue.StartNext();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->piece, UploadRequests::kMostInFlight);
    queue.Queued(end += 16397);
    EXPECT_FALSE(queue.StartNext());
    // One block has been sent and retired; the other 19 still count, waiting or in flight.
    EXPECT_EQ(queue.Size(), 20u - 1u);
}

// The ring wraps and grows while requests come and go: order is kept across both.
TEST(UploadRequestsTest, OrderSurvivesWrapAndGrowth) {
    UploadRequests queue;
    uint32_t added = 0;
    uint32_t served = 0;
    uint64_t end = 0;
    // Queues and sends each block at once, so the in-flight bound never holds back StartNext;
    // pieces must come out in the order they were added.
    const auto serve = [&](const Request& next) {
        EXPECT_EQ(next.piece, served++);
        queue.Queued(end += next.length);
        queue.SentUpTo(end);
    };
    // Seven in and five out per round, so the waiting count grows by two each round, to 80 after
    // 40 rounds. Meanwhile the served front keeps advancing, so the ring both wraps and grows.
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 7; ++i)
            ASSERT_TRUE(queue.Add({added++, 0, 16384}));
        for (int i = 0; i < 5; ++i) {
            const std::optional<Request> next = queue.StartNext();
            ASSERT_TRUE(next);
            serve(*next);
        }
    }
    EXPECT_EQ(queue.Size(), added - served);
    // Drains the rest; StartNext gives nothing once no request waits, which ends the loop with
    // served equal to 280.
    while (const std::optional<Request> next = queue.StartNext())
        serve(*next);
    EXPECT_EQ(served, added);
}

// A flood is refused at the bound; blocks on their way do not count against it.
TEST(UploadRequestsTest, RefusesBeyondTheBound) {
    UploadRequests queue;
    for (uint32_t i = 0; i < UploadRequests::kMostWaiting; ++i)
        ASSERT_TRUE(queue.Add({i, 0, 16384}));
    // Past the bound even a one-byte request is refused.
    EXPECT_FALSE(queue.Add({0, 0, 1}));
    EXPECT_EQ(queue.WaitingCount(), UploadRequests::kMostWaiting);
    ASSERT_TRUE(queue.StartNext());
    // Moving one request from waiting to queued frees one waiting slot, so exactly one more Add
    // succeeds and the next is refused.
    queue.Queued(16397);
    EXPECT_TRUE(queue.Add({0, 0, 1}));
    EXPECT_FALSE(queue.Add({0, 0, 2}));
    // kMostWaiting requests waiting plus the one queued block.
    EXPECT_EQ(queue.Size(), UploadRequests::kMostWaiting + 1);
}

}  // namespace
}  // namespace zelvora::test
