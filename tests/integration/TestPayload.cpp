/*
 * Generates a multi-file torrent with repeatable contents, writes its .torrent file and its data,
 * and checks a folder against it. The constructor fixes the info hash once. WriteTorrent copies
 * the Metainfo and adds trackers outside the info part, so that hash fits every torrent file
 * written.
 */
#include "TestPayload.h"

#include <filesystem>
#include <sstream>

namespace zelvora::test {

namespace {

// Splits on '/': "sub/deeper/b.bin" gives sub, deeper and b.bin. A leading or doubled slash gives
// an empty component.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::stringstream stream(path);
    std::string part;
    while (std::getline(stream, part, '/'))
        parts.push_back(part);
    return parts;
}

}  // namespace

TestPayload::TestPayload(std::string name, std::vector<File> files, int64_t pieceLength)
    : files_(std::move(files)) {
    metainfo_.name = std::move(name);
    metainfo_.pieceLength = pieceLength;
    metainfo_.singleFile = false;
    // Seeds count up from 1 in file order, so reordering the files changes their contents and the
    // info hash.
    uint32_t seed = 1;
    for (const File& file : files_) {
        metainfo_.files.push_back(MetainfoFile{
            Components(file.path), MetainfoWriter::PatternData(file.size, seed++), std::nullopt});
    }
    infoHash_ = MetainfoWriter::InfoHashOf(metainfo_);
}

std::string TestPayload::WriteTorrent(const TempDir& dir, const std::string& fileName,
                                      const std::string& announce) const {
    Metainfo withTracker = metainfo_;
    withTracker.announce = announce;
    return dir.WriteFile(fileName, MetainfoWriter::Build(withTracker));
}

std::string TestPayload::WriteTorrent(const TempDir& dir, const std::string& fileName,
                                      const std::string& announce,
                                      const std::vector<std::vector<std::string>>& tiers) const {
    Metainfo withTrackers = metainfo_;
    withTrackers.announce = announce;
    BValue::List list;
    for (const auto& tier : tiers)
        list.emplace_back(BValue::List(tier.begin(), tier.end()));
    withTrackers.extraTop.emplace_back("announce-list", std::move(list));
    return dir.WriteFile(fileName, MetainfoWriter::Build(withTrackers));
}

// An empty file is still created, and parent folders are made first.
void TestPayload::WriteData(const std::string& folder) const {
    for (std::size_t i = 0; i < files_.size(); ++i) {
        std::filesystem::path full =
            std::filesystem::path(folder) / metainfo_.name / files_[i].path;
        std::filesystem::create_directories(full.parent_path());
        TempDir::WriteWholeFile(full.string(), metainfo_.files[i].contents);
    }
}

// Only the payload's files are checked, so extra files in the folder go unreported. The error_code
// keeps a missing path from throwing.
std::string TestPayload::Compare(const std::string& folder) const {
    std::string differences;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        std::filesystem::path full =
            std::filesystem::path(folder) / metainfo_.name / files_[i].path;
        std::error_code error;
        if (!std::filesystem::is_regular_file(full, error)) {
            differences += full.string() + " is missing\n";
        } else if (TempDir::ReadWholeFile(full.string()) != metainfo_.files[i].contents) {
            differences += full.string() + " differs\n";
        }
    }
    return differences;
}

TestPayload TestPayload::Standard() {
    return TestPayload("interop", {{"readme.txt", 1000},
                                   {"empty.dat", 0},
                                   {"sub/a.bin", 49152},
                                   {"sub/deeper/b.bin", 300001},
                                   {"c.bin", 1048583},
                                   {"tail.bin", 5}});
}

}  // namespace zelvora::test
