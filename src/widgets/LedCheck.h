#pragma once
#include <QWidget>

namespace widgets {

// A square indicator LED with its caption to the right. Only code lights it.
class LedCheck : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool Checked READ isChecked WRITE setChecked)
    Q_PROPERTY(QString Caption READ caption WRITE setCaption)
public:
    explicit LedCheck(QWidget* parent = nullptr);

    bool isChecked() const { return checked_; }
    void setChecked(bool checked);
    QString caption() const { return caption_; }
    void setCaption(const QString& caption);

    static QColor litColor();
    static QColor unlitColor();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Lamp;
    QRect lampRect() const;

    bool checked_ = false;
    QString caption_;
    Lamp* lamp_;
};

}  // namespace widgets
