#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace zelvora {

// Every picture the program shows is drawn here in code, so the application carries no image
// files of foreign origin and every picture stays sharp at any size it is asked for.
class Artwork {
  public:
    // Resource numbers the windows refer to.
    static constexpr int kApplicationIconId = 128;
    static constexpr int kTrayIconId = 156;
    static constexpr int kFirstRowIconId = 160;  // 160 to 165 are row icons 0 to 5

    // Row icons of the torrent list, by image index.
    enum RowIcon : int {
        kRowCreated = 0,
        kRowDownloadingIncoming = 1,
        kRowComplete = 2,
        kRowProblem = 3,
        kRowDownloading = 4,
        kRowPaused = 5,
    };
    static constexpr int kRowIconCount = 6;
    static constexpr int kRowIconSize = 13;

    // Progress bar tiles, by bitmap number.
    static constexpr int kTileComplete = 142;      // orange
    static constexpr int kTileInitial = 143;       // blue
    static constexpr int kTileIncoming = 144;      // green
    static constexpr int kTileProblem = 145;       // red
    static constexpr int kTileOutgoingOnly = 158;  // yellow
    static constexpr int kTileWidth = 14;
    static constexpr int kTileHeight = 12;

    // The emblem: a light disc with a dark tortoise inside a grey ring, transparent outside.
    static QImage Emblem(int size);
    static QIcon ApplicationIcon();
    // The main window's notification-area icon.
    static QIcon TrayIcon();

    // 13 x 13 with transparency; a null pixmap for an index outside 0..5.
    static QPixmap RowIconPixmap(int index);
    static QIcon RowIconFor(int index);

    // 14 x 12, 24 bits per pixel; a null image for an unknown bitmap number.
    static QImage ProgressTile(int tileId);
};

}  // namespace zelvora
