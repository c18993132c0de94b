/*
 * Builds and shows a window of the program's own, laid out like a system taskbar settings page: a
 * breadcrumb, a heading, one framed row with the program's icon, name and an on or off state, an
 * explanatory line and a close button. show_taskbar_settings reuses the window it is handed or
 * builds a fresh one through build, then brings it to the front. The caller passes back the
 * pointer it got last time, so repeated requests raise one window instead of stacking new ones.
 */
#include "app/taskbar_settings.hpp"

#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace tapsmith {

namespace {

// Every label wraps, so the long Japanese sentences fit the window's width; bold changes a copy of
// the label's own font, and muted greys the text through a style sheet.
QLabel* label(const QString& text, QWidget* parent, bool bold = false, bool muted = false) {
  auto* l = new QLabel(text, parent);
  QFont font = l->font();
  font.setBold(bold);
  l->setFont(font);
  if (muted) l->setStyleSheet(QStringLiteral("color: #5f6b7a;"));
  l->setWordWrap(true);
  return l;
}

QWidget* build(const QIcon& icon, const QString& product_name, bool tray_shown) {
  auto* window = new QWidget(nullptr, Qt::Window);
  // Closing deletes the window, so the pointer that show_taskbar_settings returned must not be
  // used after the user closes it.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setObjectName(QStringLiteral("taskbar-settings"));
  window->setWindowTitle(QStringLiteral("設定 - タスクバー"));
  window->setWindowIcon(icon);

  auto* layout = new QVBoxLayout(window);
  auto* crumbs = new QHBoxLayout;
  crumbs->addWidget(label(QStringLiteral("個人用設定 ›"), window));
  crumbs->addWidget(label(QStringLiteral("タスクバー"), window, true));
  crumbs->addStretch();
  layout->addLayout(crumbs);
  layout->addSpacing(8);
  layout->addWidget(label(QStringLiteral("その他のシステムトレイアイコン"), window, true));

  // The program's row, as the system lists it.
  auto* row = new QFrame(window);
  row->setFrameShape(QFrame::StyledPanel);
  auto* row_layout = new QHBoxLayout(row);
  auto* picture = new QLabel(row);
  picture->setPixmap(icon.pixmap(32, 32));
  row_layout->addWidget(picture);
  auto* names = new QVBoxLayout;
  names->addWidget(label(product_name, row, true));
  names->addWidget(label(QStringLiteral("タスクバーの通知領域に表示"), row, false, true));
  row_layout->addLayout(names, 1);
  auto* state = label(tray_shown ? QStringLiteral("オン") : QStringLiteral("オフ"), row, true);
  // Its own object name lets this label be found by name apart from the other labels, for instance
  // with findChild.
  state->setObjectName(QStringLiteral("taskbar-settings-state"));
  row_layout->addWidget(state);
  layout->addWidget(row);

  layout->addWidget(label(
      tray_shown
          ? QStringLiteral("このデスクトップでは、アイコンは通知領域に常に表示されます。"
                           "切り替える必要はありません。")
          : QStringLiteral("このデスクトップには通知領域が見つかりません。パネルに"
                           "「システムトレイ」（通知領域）を追加すると、アイコンが表示されます。"),
      window, false, true));

  auto* buttons = new QDialogButtonBox(window);
  QPushButton* close = buttons->addButton(QStringLiteral("閉じる"), QDialogButtonBox::AcceptRole);
  QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
  layout->addStretch();
  layout->addWidget(buttons);
  // Only a starting size; the layout may still grow the window to fit wrapped text.
  window->resize(460, 300);
  return window;
}

}  // namespace

QWidget* show_taskbar_settings(QWidget* open, const QIcon& icon, const QString& product_name,
                               bool tray_shown) {
  // When `open` is given, icon, product_name and tray_shown are ignored, and the window keeps the
  // state it was built with.
  QWidget* window = open != nullptr ? open : build(icon, product_name, tray_shown);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace tapsmith
