#include "lockgate/host/MainFormDialogsUnit.h"

#include "lockgate/host/ChangePasswordFormUnit.h"
#include "lockgate/host/CheckPasswordFormUnit.h"
#include "lockgate/lock/DoorlockTestFormUnit.h"

namespace lockgate {

TMainFormDialogs MainFormDialogs(const TRequestContext& context) {
  return {
      .CheckAdminPassword =
          [&context](QWidget* owner) { return CheckAdminPassword(owner, context.SysOption); },
      .ChangeAdminPassword =
          [&context](QWidget* owner) { ChangeAdminPassword(owner, context.SysOption); },
      .ShowDoorlockTest = [&context](QWidget* owner) { ShowDoorlockTestForm(owner, context); },
  };
}

}  // namespace lockgate
