/*
 * Builds the Qt forms of the new-account and account-list dialogs from the tool's model. Each
 * widget is registered under its numeric control id so that control(id) can find it, and clicks go
 * back through the model's callbacks. DlgNewAcct collects the typed fields and keeps them only
 * when the accept callback agrees. CAcctList keeps its own copy of the rows: it reads the check
 * boxes into that copy before each callback and redraws from it afterwards, so a callback may
 * change labels, visibility or checks.
 */
#include "ui/qt/account_dialogs.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace qor::ui {
namespace {

// The two helpers convert between UTF-8 std::string and QString in both directions.
QString q(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string u(const QString& s) {
  return s.toUtf8().toStdString();
}

}  // namespace

// One box/label id pair per row, in row order; CAcctList uses entry i for row i.
const AccountRowIds kAccountRowIds[kAccountRowCount] = {
    {1002, 1024}, {1005, 1025}, {1018, 1027}, {1019, 1028}, {1020, 1029}, {1021, 1030}, {1022, 1031}, {1023, 1032},
    {1037, 1046}, {1038, 1047}, {1039, 1048}, {1040, 1049}, {1041, 1050}, {1042, 1051}, {1043, 1052}, {1044, 1045}};

DlgNewAcct::DlgNewAcct(const NewAccountDialog& model, QWidget* parent) : QDialog(parent), model_(model) {
  setWindowTitle(QString::fromUtf8("新增帳號"));
  auto* group = new QGroupBox(q(model.groupTitle), this);
  auto* orgLabel = new QLabel(QString::fromUtf8("機關別 :"), group);
  orgs_ = new QComboBox(group);
  for (const auto& entry : model.organisations) orgs_->addItem(q(entry));
  orgs_->setCurrentIndex(model.selected);
  auto* accountLabel = new QLabel(QString::fromUtf8("帳號："), group);
  account_ = new QLineEdit(group);
  auto* passwordLabel = new QLabel(QString::fromUtf8("密碼："), group);
  password_ = new QLineEdit(group);
  password_->setEchoMode(QLineEdit::Password);
  auto* pinLabel = new QLabel(QString::fromUtf8("憑證卡密碼："), group);
  pin_ = new QLineEdit(group);
  pin_->setEchoMode(QLineEdit::Password);
  auto* ok = new QPushButton(QString::fromUtf8("確定"), this);
  auto* cancel = new QPushButton(QString::fromUtf8("取消"), this);
  ok->setDefault(true);
  // pinLabel and the layouts get no id, so control() returns null for them.
  controls_ = {{1014, group},         {1024, orgLabel},  {1025, orgs_}, {1016, accountLabel}, {1007, account_},
               {1017, passwordLabel}, {1008, password_}, {1013, pin_},  {IDOK, ok},           {IDCANCEL, cancel}};

  // The organisation row sits above the account when it is used; otherwise it is not there at all.
  auto* grid = new QGridLayout(group);
  int row = 0;
  // When unused, the organisation row is hidden and also left out of the grid, so the account row
  // becomes grid row 0.
  orgLabel->setVisible(model.showOrganisations);
  orgs_->setVisible(model.showOrganisations);
  if (model.showOrganisations) {
    grid->addWidget(orgLabel, row, 0);
    grid->addWidget(orgs_, row++, 1);
  }
  grid->addWidget(accountLabel, row, 0);
  grid->addWidget(account_, row++, 1);
  grid->addWidget(passwordLabel, row, 0);
  grid->addWidget(password_, row++, 1);
  grid->addWidget(pinLabel, row, 0);
  grid->addWidget(pin_, row, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);

  connect(ok, &QPushButton::clicked, this, [this] { onOk(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void DlgNewAcct::onOk() {
  NewAccountFields fields;
  fields.account = u(account_->text());
  fields.password = u(password_->text());
  fields.pin = u(pin_->text());
  // -1 marks that no organisation list was offered.
  fields.organisation = model_.showOrganisations ? orgs_->currentIndex() : -1;
  // A refusing callback keeps the dialog open with the typed text and leaves result() empty. With
  // no callback set, the fields are always accepted.
  if (model_.accept && !model_.accept(fields)) return;
  result_ = std::move(fields);
  accept();
}

// An unknown id gives null.
QWidget* DlgNewAcct::control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

CAcctList::CAcctList(const AccountListDialog& model, QWidget* parent)
    : QDialog(parent), model_(model), rows_(model.rows) {
  // The rows are padded or cut to exactly sixteen, so every index used by readRows and showRows
  // exists. Padded rows are default-constructed.
  rows_.resize(kAccountRowCount);
  setWindowTitle(QString::fromUtf8("管理帳號"));
  auto* group = new QGroupBox(QString::fromUtf8("帳號列表"), this);
  auto* grid = new QGridLayout(group);
  for (size_t i = 0; i < kAccountRowCount; ++i) {
    auto* box = new QCheckBox(group);
    auto* label = new QLabel(group);
    boxes_.push_back(box);
    labels_.push_back(label);
    controls_[kAccountRowIds[i].box] = box;
    controls_[kAccountRowIds[i].label] = label;
    // Rows 1-8 in the left column, 9-16 in the right.
    const int r = static_cast<int>(i % 8), c = static_cast<int>(i / 8) * 2;
    grid->addWidget(box, r, c);
    grid->addWidget(label, r, c + 1);
    connect(box, &QCheckBox::clicked, this, [this, i] {
      // Reading first lets the callback see the current boxes; redrawing afterwards shows whatever
      // the callback changed.
      readRows();
      if (model_.toggled) model_.toggled(i, rows_);
      showRows();
    });
  }
  auto* cardLabel = new QLabel(QString::fromUtf8("卡號："), this);
  auto* card = new QLabel(q(model.cardNumber), this);
  auto* hint = new QLabel(q(model.hint), this);
  hint->setAlignment(Qt::AlignCenter);
  auto* finish = new QPushButton(QString::fromUtf8("完成離開"), this);
  auto* add = new QPushButton(QString::fromUtf8("加入帳號"), this);
  auto* connectButton = new QPushButton(QString::fromUtf8("連線帳號"), this);
  connectButton->setVisible(model.showConnectButton);
  // These ids cover the card number, the hint, and the finish, add and connect buttons, so
  // control() can find them.
  controls_[1033] = card;
  controls_[1053] = hint;
  controls_[IDOK] = finish;
  controls_[1011] = add;
  controls_[1036] = connectButton;

  auto* cardRow = new QHBoxLayout;
  cardRow->addWidget(cardLabel);
  cardRow->addWidget(card, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add);
  buttons->addWidget(connectButton);
  buttons->addStretch();
  buttons->addWidget(finish);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(cardRow);
  layout->addWidget(group);
  layout->addWidget(hint);
  layout->addLayout(buttons);
  showRows();

  connect(add, &QPushButton::clicked, this, [this] {
    readRows();
    if (model_.addAccount) model_.addAccount(rows_);
    showRows();
  });
  // The rows are neither read nor redrawn here; after the callback the dialog raises itself and
  // takes focus back.
  connect(connectButton, &QPushButton::clicked, this, [this] {
    if (model_.connectAccounts) model_.connectAccounts();
    raise();
    activateWindow();
  });
  connect(finish, &QPushButton::clicked, this, [this] {
    readRows();
    // With no finish callback the dialog always closes. When the callback returns false, the rows
    // are still redrawn but the dialog stays open.
    const bool done = !model_.finish || model_.finish(rows_);
    showRows();
    if (done) accept();
  });
}

// Relies on the constructor having filled boxes_ with one box per row.
void CAcctList::readRows() {
  for (size_t i = 0; i < kAccountRowCount; ++i) rows_[i].checked = boxes_[i]->isChecked();
}

void CAcctList::showRows() {
  for (size_t i = 0; i < kAccountRowCount; ++i) {
    labels_[i]->setText(q(rows_[i].label));
    boxes_[i]->setVisible(rows_[i].shown);
    boxes_[i]->setChecked(rows_[i].checked);
  }
}

QWidget* CAcctList::control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

}  // namespace qor::ui
