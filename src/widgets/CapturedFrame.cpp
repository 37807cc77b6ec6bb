#include "widgets/CapturedFrame.h"

#include <algorithm>

#include "widgets/ImageArea.h"

namespace widgets {

bool CapturedFrame::startCapture(std::uint64_t window, const ImageArea& preview)
{
    const bool keeps = shownBy(preview) && window == window_;
    window_ = window;
    raw_ = {};
    return keeps;
}

capture::WantedPixels CapturedFrame::want(const ImageArea& preview, QSize size,
                                          const std::optional<imaging::Region>& region)
{
    complete_ = true;
    region_ = QRect();
    rowsShown_ = true;
    if (!region)
        return {};
    const imaging::Region& r = *region;
    capture::WantedPixels wanted;
    rows_.assign(std::size_t(size.height()), 0);
    preview.sampledRows(size, rows_.data());
    wanted.rows = rows_.data();
    rowsShown_ = std::any_of(rows_.begin(), rows_.end(), [](std::uint8_t r) { return r != 0; });
    if (columns_.size() < std::size_t(preview.sampledColumnsMax()))
        columns_.resize(std::size_t(preview.sampledColumnsMax()));
    wanted.columnCount = preview.sampledColumns(size, columns_.data());
    wanted.columns = columns_.data();
    wanted.left = std::clamp(std::min(r.xs, r.xe), 0, size.width());
    wanted.right = std::clamp(std::max(r.xs, r.xe), 0, size.width());
    wanted.top = std::clamp(std::min(r.ys, r.ye), 0, size.height());
    wanted.bottom = std::clamp(std::max(r.ys, r.ye), 0, size.height());
    region_ = QRect(QPoint(wanted.left, wanted.top), QPoint(wanted.right - 1, wanted.bottom - 1));
    // The preview and the scaling read the raw picture when there is one.
    wanted.rawRows = true;
    wanted.rawRegion = true;
    const QSize shrunk = preview.shrunkSize(size);
    wanted.shrunkWidth = shrunk.width();
    wanted.shrunkHeight = shrunk.height();
    complete_ = false;
    return wanted;
}

void CapturedFrame::captureFailed(const ImageArea& preview)
{
    complete_ = preview.pictureComplete();
    region_ = QRect();
}

void CapturedFrame::rendered(const capture::RenderChange& change, QSize size, const ImageArea& preview)
{
    const bool ours = shownBy(preview);
    changed_ = change.all || !ours ? QRect(QPoint(0, 0), size) : QRect(change.x, change.y, change.width, change.height);
    if (change.all || !ours || preview.picture().size() != size)
        sinceScaledAll_ = true;
    else
        sinceScaled_ |= changed_;
}

bool CapturedFrame::takeRaw(const capture::RawPixels& raw, QSize size, const ImageArea& preview)
{
    raw_ = {};
    if (!raw.bits)
        return true;
    const QRect held(raw.left, raw.top, raw.width, raw.height);
    const QSize shrunk(raw.shrunkWidth, raw.shrunkHeight);
    if (held == QRect(QPoint(0, 0), size)
        || (held == region_ && (raw.shrunk ? shrunk == preview.shrunkSize(size) : !rowsShown_))) {
        raw_ = raw;
        return true;
    }
    return false;
}

bool CapturedFrame::shownBy(const ImageArea& preview) const
{
    return preview.pictureSerial() == serial_;
}

imaging::ConstBgrView CapturedFrame::rawView(const QImage& picture, const QRect& read, QPoint& origin) const
{
    origin = {};
    if (!raw_.bits)
        return {};
    const QRect whole(QPoint(0, 0), picture.size());
    const QRect held = rawRect();
    if (held == whole)
        return {raw_.bits, picture.width(), picture.height(), raw_.stride, 4};
    // Only what the capture fetched: the rest of the picture, as far as `read` goes, lies
    // outside it, where the scaler counts black as it does outside the picture.
    if (!held.contains(read.intersected(whole)) || held != held.intersected(whole))
        return {};
    origin = held.topLeft();
    return {raw_.bits, held.width(), held.height(), raw_.stride, 4};
}

bool CapturedFrame::holds(const QImage& picture, const QRect& read) const
{
    const QRect inside = read.intersected(QRect(QPoint(0, 0), picture.size()));
    return complete_ || (!raw_.bits && (inside.isEmpty() || region_.contains(inside)));
}

}  // namespace widgets
