// What the main window asks of a page: whether it may be left now (a page whose work runs
// refuses with its own message, or stops the work and allows), the control that takes the focus
// when the page is shown, and stopping all its work when the tool closes.
#pragma once

class QWidget;

namespace vr31bench {

class IBenchPage {
  public:
    virtual ~IBenchPage() = default;
    virtual bool mayLeave() = 0;
    virtual QWidget* firstControl() = 0;
    virtual void shutdown() = 0;
};

}  // namespace vr31bench
