/*
 * Ties each dialog slot of the main window to the function that opens it, so the window code needs
 * to know none of those dialogs' modules.
 */
#include "lockgate/host/MainFormDialogsUnit.h"

#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/host/ChangePasswordFormUnit.h"
#include "lockgate/host/CheckPasswordFormUnit.h"
#include "lockgate/lock/DoorlockTestFormUnit.h"
#include "lockgate/lock/IssueCardHistoryFormUnit.h"
#include "lockgate/lock/IssueCardHistoryUnit.h"

namespace lockgate {

TMainFormDialogs MainFormDialogs(const TRequestContext& context,
                                 const std::filesystem::path& programDirectory) {
  return {
      .CheckAdminPassword =
          [&context](QWidget* owner) { return CheckAdminPassword(owner, context.SysOption); },
      .ChangeAdminPassword =
          [&context](QWidget* owner) { ChangeAdminPassword(owner, context.SysOption); },
      .ShowDoorlockTest = [&context](QWidget* owner) { ShowDoorlockTestForm(owner, context); },
      .ShowIssueCardHistory =
          [&context, programDirectory](QWidget* owner) {
            // The store is opened by a callback that reads RecordStore when it runs, not when the
            // table is built. programDirectory is captured by copy, since the caller's path may be
            // gone by then.
            ShowIssueCardHistoryForm(owner, [&context, programDirectory] {
              return TIssueCardHistory::Open(context.SysOption.RecordStore, programDirectory);
            });
          },
  };
}

}  // namespace lockgate
