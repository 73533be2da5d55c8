// A plain Qt 5 application a user types into: fields A and B (1, 2) in one
// window, field C (3) alone in a second one. It takes its input method
// through Qt's platform input context (QT_IM_MODULE). Whenever a field's
// text, composition or the focus changes, and whenever Return activates a
// field, the state is written to the file named on the command line,
// replaced whole, in the format gtk_entries.c writes (read by
// gtk_smoke.cpp).
#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <array>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

// Far enough apart that the candidate window the toolkit module draws under
// the first field's text never covers the second.
constexpr int kEntryGap = 160;

class Entries : public QObject {
 public:
  explicit Entries(QString path) : path_(std::move(path)) {
    main_.setWindowTitle("velto-entries");
    main_.resize(320, 240);
    auto* layout = new QVBoxLayout(&main_);
    layout->setSpacing(kEntryGap);
    other_.setWindowTitle("velto-entries-other");
    other_.resize(320, 80);
    auto* otherLayout = new QVBoxLayout(&other_);
    for (int i = 0; i < 3; ++i) {
      auto* field = new QLineEdit(i < 2 ? &main_ : &other_);
      (i < 2 ? layout : otherLayout)->addWidget(field);
      fields_[i] = field;
      field->installEventFilter(this);
      QObject::connect(field, &QLineEdit::textChanged, this, [this] { write(); });
      QObject::connect(field, &QLineEdit::returnPressed, this, [this, i] {
        activations_.emplace_back(i + 1, fields_[i]->text());
        write();
      });
    }
    layout->addStretch();
    QObject::connect(qApp, &QApplication::focusChanged, this, [this] { write(); });
    main_.show();
    other_.show();
    // Laid out and shown by now; again a little later, once the windows
    // surely have their sizes.
    QTimer::singleShot(200, this, [this] { write(); });
    QTimer::singleShot(1000, this, [this] { write(); });
  }

 protected:
  // The composition a field shows comes only with the input-method event.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::InputMethod) {
      for (int i = 0; i < 3; ++i) {
        if (watched == fields_[i]) preedits_[i] = static_cast<QInputMethodEvent*>(event)->preeditString();
      }
      QTimer::singleShot(0, this, [this] { write(); });
    }
    return false;
  }

 private:
  void write() {
    QString state = QString("window %1\n").arg(main_.winId());
    int focused = 0;
    for (int i = 0; i < 3; ++i) {
      QLineEdit* field = fields_[i];
      QWidget* window = field->window();
      const QPoint at = field->mapTo(window, QPoint(0, 0));
      if (field->width() > 1 && field->height() > 1)
        state += QString("entry%1 %2 %3 %4 %5 %6\n")
                     .arg(i + 1)
                     .arg(window->winId())
                     .arg(at.x())
                     .arg(at.y())
                     .arg(field->width())
                     .arg(field->height());
      state += QString("text%1 %2\n").arg(i + 1).arg(field->text());
      state += QString("preedit%1 %2\n").arg(i + 1).arg(preedits_[i]);
      if (field->hasFocus() && window->isActiveWindow()) focused = i + 1;
    }
    state += QString("focus %1\n").arg(focused);
    for (const auto& [field, text] : activations_) state += QString("activated%1 %2\n").arg(field).arg(text);
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) || file.write(state.toUtf8()) < 0 || !file.commit())
      std::fprintf(stderr, "qt-entries: cannot write %s\n", qPrintable(path_));
  }

  QString path_;
  QWidget main_;
  QWidget other_;
  std::array<QLineEdit*, 3> fields_{};
  std::array<QString, 3> preedits_;
  std::vector<std::pair<int, QString>> activations_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s STATE-FILE\n", argv[0]);
    return 2;
  }
  Entries entries(QString::fromLocal8Bit(argv[1]));
  return app.exec();
}
