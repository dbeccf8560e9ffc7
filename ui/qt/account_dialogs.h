#pragma once
// The signing tool's account dialogs in Qt: the new-account dialog DlgNewAcct (134) and the account
// list CAcctList (137). They show what the tool's model says and hand every button and box click to
// the tool's callbacks. Create and use them on the user-interface thread.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <map>
#include <optional>

#include "ui/ui.h"

namespace qor::ui {

class DlgNewAcct final : public QDialog {
 public:
  explicit DlgNewAcct(const NewAccountDialog& model, QWidget* parent = nullptr);
  QWidget* control(int id) const;
  // The fields "確定" ended the dialog with.
  const std::optional<NewAccountFields>& result() const { return result_; }

 private:
  void onOk();

  NewAccountDialog model_;
  std::map<int, QWidget*> controls_;
  QComboBox* orgs_;
  QLineEdit *account_, *password_, *pin_;
  std::optional<NewAccountFields> result_;
};

class CAcctList final : public QDialog {
 public:
  explicit CAcctList(const AccountListDialog& model, QWidget* parent = nullptr);
  QWidget* control(int id) const;
  const std::vector<AccountRow>& rows() const { return rows_; }

 private:
  // The rows as the boxes show them now, and back after a callback changed them.
  void readRows();
  void showRows();

  AccountListDialog model_;
  std::vector<AccountRow> rows_;
  std::map<int, QWidget*> controls_;
  std::vector<QCheckBox*> boxes_;
  std::vector<QLabel*> labels_;
};

// Check box and label ids of the sixteen account rows (dialogs 137 and 138).
struct AccountRowIds {
  int box, label;
};
extern const AccountRowIds kAccountRowIds[kAccountRowCount];

}  // namespace qor::ui
