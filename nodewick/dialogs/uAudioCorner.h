#pragma once
// The audio choice of the layout dialogs (stacks, overlay): each picture layer of a source with an
// audio stream shows a 48 x 48 icon in its top-right corner, "audio on" or "audio off", and a
// click in that corner of the layer box on screen switches the source's audio on (and every other
// layer's source off) or off. The choice is the sources' EnableAudio flag, which the layout texts
// then name.

#include <QObject>
#include <QPoint>
#include <QRect>

class QImage;
class QPainter;
struct TPictureLayer;
class TPictureView;
class TSourceFile;

// The picture layer's source, as the layout dialogs keep it in the layer's Tag.
void SetLayerSource(TPictureLayer& layer, TSourceFile* source);
TSourceFile* LayerSource(const TPictureLayer& layer);

class TAudioCorner : public QObject {
    Q_OBJECT
public:
    static constexpr int kIconSize = 48;

    // Watches the view's mouse releases; the object is a child of the view.
    explicit TAudioCorner(TPictureView* view);

    // The two icons, drawn once: image 0 "audio on", image 1 "audio off".
    static const QImage& Icon(bool audioOn);
    // True when the view point lies in the corner of the layer box: at most kIconSize pixels
    // from its right edge and at most kIconSize below its top edge.
    static bool InCorner(const QRect& viewBox, QPoint viewPoint);

    // Paints the layer's icon at (box right - 50, box top + 2); a source without an audio stream
    // gets its EnableAudio cleared and no icon.
    void DrawIcon(QPainter& painter, int layer, const QRect& viewBox) const;
    // What a click at the view point does: over the corner of a picture layer whose source has
    // an audio stream, a set EnableAudio is cleared, else it is cleared on every picture layer's
    // source and set on this one, and the view repaints. True when the choice changed.
    bool Click(QPoint viewPoint);

signals:
    // The audio choice changed by a click.
    void audioChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TPictureView* m_view;
};
