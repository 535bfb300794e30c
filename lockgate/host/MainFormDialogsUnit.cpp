#include "lockgate/host/MainFormDialogsUnit.h"

#include "lockgate/host/ChangePasswordFormUnit.h"
#include "lockgate/host/CheckPasswordFormUnit.h"
#include "lockgate/lock/DoorlockTestFormUnit.h"
#include "lockgate/lock/IssueCardHistoryFormUnit.h"

namespace lockgate {

TMainFormDialogs MainFormDialogs(const TRequestContext& context,
                                 const std::filesystem::path& clientDb) {
  return {
      .CheckAdminPassword =
          [&context](QWidget* owner) { return CheckAdminPassword(owner, context.SysOption); },
      .ChangeAdminPassword =
          [&context](QWidget* owner) { ChangeAdminPassword(owner, context.SysOption); },
      .ShowDoorlockTest = [&context](QWidget* owner) { ShowDoorlockTestForm(owner, context); },
      .ShowIssueCardHistory =
          [clientDb](QWidget* owner) { ShowIssueCardHistoryForm(owner, clientDb); },
  };
}

}  // namespace lockgate
