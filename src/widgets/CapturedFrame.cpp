#include "widgets/CapturedFrame.h"

#include "widgets/ImageArea.h"

namespace widgets {

bool CapturedFrame::shownBy(const ImageArea& preview) const
{
    return preview.pictureSerial() == serial;
}

imaging::ConstBgrView CapturedFrame::rawView(const QImage& picture, const QRect& read, QPoint& origin) const
{
    origin = {};
    if (!raw.bits)
        return {};
    const QRect whole(QPoint(0, 0), picture.size());
    if (raw.rect.isEmpty())
        return {raw.bits, picture.width(), picture.height(), raw.stride, 4};
    // Only what the capture fetched: the rest of the picture, as far as `read` goes, lies
    // outside it, where the scaler counts black as it does outside the picture.
    if (!raw.rect.contains(read.intersected(whole)) || raw.rect != raw.rect.intersected(whole))
        return {};
    origin = raw.rect.topLeft();
    return {raw.bits, raw.rect.width(), raw.rect.height(), raw.stride, 4};
}

bool CapturedFrame::holds(const QImage& picture, const QRect& read) const
{
    const QRect inside = read.intersected(QRect(QPoint(0, 0), picture.size()));
    return complete || (!raw.bits && (inside.isEmpty() || region.contains(inside)));
}

}  // namespace widgets
