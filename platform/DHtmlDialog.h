// CDHtmlDialog: a dialog whose content is one of our own HTML pages
// (resources/html/<id>-<name>.html), shown in an embedded web view.
//
// The page is the only thing the view ever loads: every other navigation is
// refused, and a link of the page that points at the page itself with a
// query ("?loadid=5") is handed to OnNavigateComplete instead of being
// followed (the page stays as it is). New windows, context menus and drops
// go nowhere; the page's own scripts do not run, and nothing is fetched
// from anywhere (the page is served with a policy that forbids every
// sub-resource).
//
// The program reaches the page's elements by id. Our glue runs in a script
// world of its own and gets every text as an argument, never as script
// text: SetElementHtml (markup the program built and escaped),
// SetElementText (plain text), SetElementValue (an input's value). The
// values and check states of the page's inputs are reported back whenever
// they change and with every click, so GetElementValue and
// GetElementChecked answer at once. Changes made before the page has loaded
// are applied, in order, when it has.
//
// A long table goes in with SetElementTable: the first rows at once, the
// rest a few at a time, so that a screenful shows and the view answers
// while the rest follows. The page ends up as with SetElementHtml of the
// whole markup.
//
// The template names the view's place with an "html" control; without one
// the view fills the dialog. A resizable dialog keeps the view filling its
// client area.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Dialog.h"

struct DHtmlView;

class CDHtmlDialog : public CDialog {
public:
    CDHtmlDialog(UINT idTemplate, UINT idHtmlResource, CWnd* parent = nullptr);
    ~CDHtmlDialog() override;

    BOOL OnInitDialog() override;

    void SetElementHtml(const wchar_t* id, const CStringW& html);
    void SetElementHtml(const wchar_t* id, const std::string& utf8Html);
    void SetElementText(const wchar_t* id, const CStringW& text);
    void SetElementValue(const wchar_t* id, const CStringW& value);
    // The markup head + every row + tail, where head opens a table (the
    // first table in it), each row is one row of that table and tail closes
    // it. A screenful of rows comes at once, with the room the rest will
    // take reserved below them; the rest follow in steps that keep the
    // view answering. A later change of the element ends the steps.
    void SetElementTable(const wchar_t* id, const std::string& head, std::vector<std::string> rows,
                         const std::string& tail);
    // The last known value and check state of an input (empty / false when
    // the page has none of that id).
    CStringW GetElementValue(const wchar_t* id) const;
    bool GetElementChecked(const wchar_t* id) const;

    bool IsPageLoaded() const;
    // The address of the page shown ("" before it loaded).
    CStringW GetPageUrl() const;
    // How many navigations were refused (links included).
    int RefusedNavigations() const;

    // Test support: runs a fixed script body (a function body that returns
    // a string) in the glue's world and waits for its answer, at most
    // timeoutMs. False when there is no page or no answer.
    bool RunGlueScript(const char* body, std::string& result, int timeoutMs = 10000);
    // Test support: true once the loaded page has been handled and every
    // change sent to it has been applied.
    bool ChangesApplied() const;
    // Test support: the steps of the last SetElementTable that are in the
    // page (the first one shows the first screenful).
    int TableStepsShown() const;

protected:
    // After the page's first load and after each followed link of the page
    // (url holds the query then). The base fills the inputs (UpdateData(FALSE)).
    virtual void OnNavigateComplete(const CStringW& url);
    // A click on the element with this id (a button of the page).
    void BindClick(const wchar_t* id, std::function<void()> handler);
    void OnSize(UINT type, int cx, int cy) override;
    void OnDestroy() override;

private:
    friend struct DHtmlView;
    void PageLoaded();
    void LinkFollowed(const std::string& url);
    void Clicked(const std::string& id);
    void FitView();
    void Run(const char* body, std::vector<std::pair<const char*, std::string>> args,
             std::function<void(DHtmlView&, const std::string&)> then = {});
    void SendTableSteps();
    // Ends the steps of a table shown in the element.
    void EndTable(const wchar_t* id);

    UINT m_nHtmlResID;
    std::shared_ptr<DHtmlView> m_view;
    std::map<CStringW, std::function<void()>> m_clicks;
};

// An input's value with a member (DoDataExchange of an HTML dialog).
void DDX_DHtml_ElementText(CDataExchange* dx, const wchar_t* id, CStringW& value);

namespace Platform {
// The size of the monitor that holds the primary display area, in pixels.
void GetScreenSize(int& width, int& height);
} // namespace Platform
