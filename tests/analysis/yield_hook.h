#pragma once
// Test hooks into a running analysis: a step that runs at every yield of the run to the event
// loop, and the progress texts as the window shows them.

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QStringList>
#include <functional>

namespace miravel::test {

/// Calls `step(n)` at the n-th event-loop yield (counted from 1) after its construction. An
/// event that posts itself again is delivered once per processEvents call, never twice.
class Yield_Hook : public QObject {
  public:
    explicit Yield_Hook(std::function<void(int)> step) : step_(std::move(step)) { Post(); }

    int Yields() const { return yields_; }

  protected:
    bool event(QEvent* event) override {
        if (event->type() != Hook_Type) return QObject::event(event);
        ++yields_;
        if (step_) step_(yields_);
        Post();
        return true;
    }

  private:
    static constexpr QEvent::Type Hook_Type = static_cast<QEvent::Type>(QEvent::User + 71);
    void Post() { QCoreApplication::postEvent(this, new QEvent(Hook_Type)); }

    std::function<void(int)> step_;
    int yields_ = 0;
};

/// Records the label's text each time it has changed, seen at the yields; Finish() takes the
/// text left after the run's last yield.
class Progress_Recorder {
  public:
    explicit Progress_Recorder(const QLabel* label, std::function<void(int)> also = {})
        : label_(label), also_(std::move(also)), hook_([this](int n) {
              Take();
              if (also_) also_(n);
          }) {}

    const QStringList& Finish() {
        Take();
        return texts_;
    }
    int Yields() const { return hook_.Yields(); }

  private:
    void Take() {
        if (texts_.isEmpty() || texts_.back() != label_->text()) texts_ << label_->text();
    }

    const QLabel* label_;
    std::function<void(int)> also_;
    QStringList texts_;
    Yield_Hook hook_;
};

}  // namespace miravel::test
