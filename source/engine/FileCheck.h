#pragma once

#include <QObject>
#include <cstdint>
#include <string>

#include "engine/TorrentStatus.h"

namespace zelvora {

class Metainfo;
class PieceBook;
class Storage;

// The check thread's work on the data files: opening each file, creating, reserving or
// resizing it where needed (asking first where data could be lost), and hashing every piece
// to learn which are complete. What it does and what went wrong reach its Host as typed values
// (the host's presenter makes the texts); questions and messages go through the host to the
// user-interface thread; piece states go to the book (StorePieceState).
class FileCheck {
  public:
    class Host {
      public:
        // Waits for the user's answer; false also when the torrent is going away.
        virtual bool AskDuringCheck(const std::string& question) = 0;
        // A message the user has to read (a full disk); not the torrent's status.
        virtual void ShowCheckError(const std::string& text) = 0;
        virtual void ShowCheckActivity(TorrentActivity activity) = 0;
        // The check ends early for `error`; never called once a stop was requested.
        virtual void LeaveCheck(const TorrentError& error) = 0;
        virtual bool CheckStopRequested() const = 0;
        virtual void ShowCheckStarted(uint32_t pieceCount) = 0;
        // `percent` of the pieces checked before this one.
        virtual void ShowPieceChecked(uint32_t piece, bool good, double percent) = 0;
        virtual void ShowPiecesMissing(uint32_t first, uint32_t last) = 0;

      protected:
        ~Host() = default;
    };

    // `workerThreadOwner` is the object whose thread the check may not run on (debug checks).
    FileCheck(Host& host, Storage& storage, PieceBook& book, const Metainfo& info,
              const QObject& workerThreadOwner);

    // Opens every data file of the storage for reading and writing. False when the user
    // declined or a file cannot be opened (the error left with says which); `checkNeeded` is false
    // when every file was created just now and so holds nothing to hash.
    bool PrepareDataFiles(bool& checkNeeded);
    // Hashes every piece and stores its state, until done or stopped.
    void CheckAllPieces();

    // Creates the file with `length` bytes of reserved space; its pieces are missing. A
    // failure is reported (a full disk as such); true when the user goes on all the same.
    bool AllocateFile(const std::string& path, uint64_t length, uint64_t offset);
    // The same for a file whose length is wrong.
    bool ResizeFile(const std::string& fullPath, uint64_t length);

  private:
    int ReserveLength(int descriptor, uint64_t length);
    bool ReportLengthError(int error, const std::string& diskFullName, const char* failure);
    void MarkPiecesMissing(uint64_t offset, uint64_t length);
    void LeaveCheck(const TorrentError& error);

    Host& host_;
    Storage& storage_;
    PieceBook& book_;
    const Metainfo& info_;
    const QObject& owner_;
};

}  // namespace zelvora
