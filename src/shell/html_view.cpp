// The main window's side of the preview's HTML view and attachment fetches: follow-ups and
// focus questions go to the preview pane, which owns the view and both generations.
#include "shell/html_view.h"

#include "shell/main_panes.h"
#include "shell/main_window.h"

namespace velmo {

bool IsPreviewGenerationCurrent(MainWindow& w, WPARAM generation) {
  MainPanes* panes = w.Panes();
  return panes && panes->Preview().IsHtmlGenerationCurrent(static_cast<std::uint32_t>(generation));
}

bool HtmlViewOpen(MainWindow& w) {
  MainPanes* panes = w.Panes();
  return panes && panes->Preview().HtmlViewOpen();
}

bool HtmlPreviewHasFocus(MainWindow& w) {
  MainPanes* panes = w.Panes();
  if (!panes || !panes->Preview().HtmlViewActive()) return false;
  HWND html = panes->Preview().HtmlWindow();
  HWND focus = GetFocus();
  return html && focus && (focus == html || IsChild(html, focus));
}

void OpenInternalHtmlView(MainWindow& w, MailItem* item) {
  MainPanes* panes = w.Panes();
  if (panes && item) panes->Preview().OpenHtmlView(w.State().SelectedBox, *item);
}

void CloseHtmlView(MainWindow& w) {
  if (MainPanes* panes = w.Panes()) panes->Preview().CloseHtmlView();
}

void SaveFetchedAttachments(MainWindow& w, WPARAM generation, const MailItem* item) {
  if (MainPanes* panes = w.Panes())
    panes->Preview().OnAttachmentsFetched(static_cast<std::uint32_t>(generation), item);
}

void ForgetAttachmentFetch(MainWindow& w, WPARAM generation) {
  if (MainPanes* panes = w.Panes())
    panes->Preview().OnAttachmentFetchFailed(static_cast<std::uint32_t>(generation));
}

}  // namespace velmo
