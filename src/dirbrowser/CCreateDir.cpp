// The new directory dialog. It only collects the name; which names the file
// system accepts is found out when the browser makes the directory.
#include "dirbrowser/CCreateDir.h"
#include <QShowEvent>
#include <QTextDocument>
#include <algorithm>
#include <cstring>

#include "forms/ScreenRoom.h"

namespace {
// The window as designed, and the least width a small screen may make it.
constexpr int kDesignWidth = 452, kDesignHeight = 123, kLeastWidth = 300;
} // namespace

TCreateDlg::TCreateDlg(QWidget* owner) : QDialog(owner) {
    setupUi(this);
    LabPath->setTextFormat(Qt::PlainText); // a path is no markup
    setFixedSize(kDesignWidth, kDesignHeight);
    connect(EditDir, &QLineEdit::textChanged, this, [this] { EditDirChange(); });
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

bool TCreateDlg::SetBasePath(const char* path) {
    const size_t length = std::strlen(path);
    if (length >= sizeof BasePath) return false;
    std::memcpy(BasePath, path, length + 1);
    return true;
}

QString TCreateDlg::NewPath() const {
    return QString::fromLocal8Bit(BasePath) + QLatin1Char('\\') + Name;
}

std::string TCreateDlg::NewAnsiPath() const {
    return std::string(BasePath) + '\\' + Name.toLocal8Bit().toStdString();
}

void TCreateDlg::setVisible(bool visible) {
    // Narrower only where the screen is (the name box and the path give up
    // width; the buttons keep their place at the right edge), and sized
    // before it is placed, so that it is placed wholly on the screen.
    if (visible && !isVisible()) {
        const int across = std::clamp(FormsScreenRoom(this).width(), kLeastWidth, kDesignWidth);
        if (across != width()) {
            setFixedSize(across, kDesignHeight);
            const int dx = across - kDesignWidth;
            Bevel1->resize(444 + dx, Bevel1->height());
            EditDir->resize(345 + dx, EditDir->height());
            LabPath->resize(345 + dx, LabPath->height());
            CancelBtn->move(292 + dx, CancelBtn->y());
            OKBtn->move(373 + dx, OKBtn->y());
        }
    }
    QDialog::setVisible(visible);
}

void TCreateDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TCreateDlg::FormShow() {
    EditDir->setText(QStringLiteral("New Folder"));
    EditDirChange(); // setText does not signal when the text is already there
    EditDir->setFocus();
    EditDir->selectAll();
}

void TCreateDlg::EditDirChange() {
    Name = EditDir->text();
    // A long path keeps its drive and its new name in sight: the middle
    // gives way, and the tooltip holds the whole path.
    const QString path = NewPath();
    LabPath->setText(LabPath->fontMetrics().elidedText(path, Qt::ElideMiddle, LabPath->width()));
    // A tooltip takes what looks like markup for rich text: a path is none.
    LabPath->setToolTip(
        Qt::mightBeRichText(path) ? Qt::convertFromPlainText(path, Qt::WhiteSpaceNoWrap) : path);
    OKBtn->setEnabled(!Name.isEmpty());
}
