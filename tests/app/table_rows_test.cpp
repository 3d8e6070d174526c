// The storage of wide rows: blocks from shared chunks that are given back to
// the system once every block of theirs is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "table_rows.h"

namespace {

TEST(TableRows, WideRowsShareChunksThatGoWhenEmpty) {
    const std::size_t before = pooled_chunks();
    {
        // 100 rows of 20,000 values: 160,000 bytes each, so about 200 to a
        // 32 MiB chunk; every value written and read back.
        std::vector<table_row> rows(100);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            rows[r].reserve(20000);
            for (int c = 0; c < 20000; ++c) rows[r].push_back(static_cast<double>(r) * 1e5 + c);
        }
        // 16 MB: one new chunk at most, or the rest of one already there.
        const std::size_t holding = pooled_chunks();
        EXPECT_LE(holding, before + 1);
        EXPECT_GE(holding, 1u);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(rows[r].data()) % 64, 0u);
            ASSERT_EQ(rows[r][19999], static_cast<double>(r) * 1e5 + 19999);
            ASSERT_EQ(rows[r][0], static_cast<double>(r) * 1e5);
        }
        // Rows do not overlap.
        for (std::size_t r = 1; r < rows.size(); ++r)
            EXPECT_GE(rows[r].data(), rows[r - 1].data() + 20000);
        // Half given back: the chunk stays for the other half.
        for (std::size_t r = 0; r < rows.size(); r += 2) table_row().swap(rows[r]);
        EXPECT_EQ(pooled_chunks(), holding);
        EXPECT_EQ(rows[51][7], 51 * 1e5 + 7);
    }
    EXPECT_EQ(pooled_chunks(), before);

    // Small rows come from the allocator; a row larger than a chunk has one
    // of its own.
    {
        table_row small(100, 1.5);
        EXPECT_EQ(pooled_chunks(), before);
        const std::size_t bytes_before = pooled_bytes();
        table_row huge(5'000'000, 2.5);  // 40 MB
        EXPECT_EQ(pooled_chunks(), before + 1);
        // Mapped in whole huge pages of 2 MiB: 20 of them hold 40,000,000 bytes.
        EXPECT_EQ(pooled_bytes(), bytes_before + 20 * (std::size_t(2) << 20));
        EXPECT_EQ(huge[4'999'999], 2.5);
        table_row wide(30000, 3.5);
        EXPECT_LE(pooled_chunks(), before + 2);
        EXPECT_EQ(wide[29'999], 3.5);
    }
    EXPECT_EQ(pooled_chunks(), before);
}

// Rows made and dropped on several threads at once, as the reader's parts
// and the hand-over make them.
TEST(TableRows, ThreadsTakeAndGiveBackRowsAtOnce) {
    const std::size_t before = pooled_chunks();
    std::vector<std::vector<table_row>> kept(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kept.size(); ++t)
        threads.emplace_back([&kept, t] {
            for (int r = 0; r < 300; ++r) {
                table_row row(9000 + r, static_cast<double>(t));
                if (r % 3 == 0) kept[t].push_back(std::move(row));
            }
        });
    for (std::thread& t : threads) t.join();
    for (std::size_t t = 0; t < kept.size(); ++t)
        for (const table_row& row : kept[t]) ASSERT_EQ(row.back(), static_cast<double>(t));
    kept.clear();
    EXPECT_EQ(pooled_chunks(), before);
}

// Once a table has 4 MiB of small rows, more come from each thread's slab:
// 400,000 rows of three values made on four threads keep their values, lie
// apart from one another, and are given back on another thread; the slabs go
// when their last row has gone and the threads have let go of them.
TEST(TableRows, SmallRowsFromSlabsGoBackFromAnyThread) {
    const std::size_t before = slab_bytes();
    constexpr int per_thread = 100000;
    std::vector<std::vector<table_row>> made(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < made.size(); ++t)
        threads.emplace_back([&made, t] {
            for (int r = 0; r < per_thread; ++r)
                made[t].push_back(table_row{static_cast<double>(t), static_cast<double>(r), 0.5});
        });
    for (std::thread& t : threads) t.join();
    EXPECT_GT(slab_bytes(), before);
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> spans;
    for (std::size_t t = 0; t < made.size(); ++t)
        for (int r = 0; r < per_thread; ++r) {
            const table_row& row = made[t][static_cast<std::size_t>(r)];
            ASSERT_EQ(row.size(), 3u);
            ASSERT_EQ(row[0], static_cast<double>(t));
            ASSERT_EQ(row[1], static_cast<double>(r));
            ASSERT_EQ(row[2], 0.5);
            const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(row.data());
            spans.emplace_back(at, at + 3 * sizeof(double));
        }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) ASSERT_LE(spans[i - 1].second, spans[i].first);
    std::thread([&made] { made.clear(); }).join();
    let_go_of_slabs();
    EXPECT_EQ(slab_bytes(), before);
}

// Slabs let go of while their rows live give back the room they never
// handed out, and keep the rows: each of three threads leaves a slab part
// full. The slabs go with their rows.
TEST(TableRows, SlabsLetGoOfGiveBackTheirRoomAndKeepTheirRows) {
    // Enough small rows made and given back for rows to come from slabs; their
    // slab goes with them once let go of.
    for (int r = 0; r < 200000; ++r) table_row{0.0, 1.0, 2.0};
    let_go_of_slabs();
    const std::size_t before = slab_bytes();
    ASSERT_EQ(slab_touched_bytes(), before);
    constexpr int per_thread = 50000;  // 1.2 MB of rows: part of a slab
    std::vector<std::vector<table_row>> made(3);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < made.size(); ++t) {
        made[t].reserve(per_thread);
        threads.emplace_back([&made, t] {
            for (int r = 0; r < per_thread; ++r)
                made[t].push_back(table_row{static_cast<double>(t), static_cast<double>(r), -1.0});
        });
    }
    for (std::thread& t : threads) t.join();
    const std::size_t mapped = slab_bytes();
    ASSERT_EQ(mapped - before, made.size() * (std::size_t(2) << 20));
    let_go_of_slabs();
    EXPECT_EQ(slab_bytes(), mapped);
    // Each slab keeps its rows (24 bytes each), its header and the rest of a
    // page at most.
    const std::size_t rows_bytes = made.size() * per_thread * 3 * sizeof(double);
    EXPECT_GE(slab_touched_bytes() - before, rows_bytes);
    EXPECT_LE(slab_touched_bytes() - before, rows_bytes + made.size() * (std::size_t(64) << 10));
    for (std::size_t t = 0; t < made.size(); ++t)
        for (int r = 0; r < per_thread; ++r) {
            const table_row& row = made[t][static_cast<std::size_t>(r)];
            ASSERT_EQ(row[0], static_cast<double>(t));
            ASSERT_EQ(row[1], static_cast<double>(r));
            ASSERT_EQ(row[2], -1.0);
        }
    made.clear();
    EXPECT_EQ(slab_bytes(), before);
    EXPECT_EQ(slab_touched_bytes(), before);
}

}  // namespace
