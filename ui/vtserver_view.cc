#include "ui/vtserver_view.h"

#include <QHeaderView>
#include <QTreeWidgetItem>

#include "app/app_settings.h"
#include "app/commands.h"
#include "app/frame_wnd.h"
#include "app/vtserver_doc.h"
#include "ui/divider_drag_watch.h"
#include "ui/session_columns.h"

namespace vt {

CVTServerView::CVTServerView(QWidget* parent, const ServerContext& context)
    : QTreeWidget(parent), context_(context) {
  // A list in report style: no tree, no sorting, no reordering of columns,
  // any number of rows selectable. The columns come with the first initial
  // update.
  setColumnCount(0);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSortingEnabled(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  header()->setSectionsMovable(false);
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(QHeaderView::Interactive);
  // Qt would raise a narrow stored width to its own minimum and write that
  // back after the next drag; the list takes any width, down to nothing.
  header()->setMinimumSectionSize(0);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  new DividerDragWatch(*header(), [this] { SaveColumnWidths(); });  // a child of the header

  server_ =
      std::make_unique<SessionServer>(context_.loop, *this, context_.settings, context_.clock);
  server_->SetHandlers(context_.command_set, context_.legacy);
}

CVTServerView::~CVTServerView() {
  // Sessions end while the list can still show it.
  server_->StopServer();
  server_.reset();
  if (GetDocument() != nullptr) GetDocument()->RemoveView(this);
}

void CVTServerView::OnInitialUpdate() {
  CView::OnInitialUpdate();           // starts the server before the columns exist
  if (header()->count() > 0) return;  // columns and widths are set up once
  CreateColumns();
}

void CVTServerView::CreateColumns() {
  QStringList headings;
  for (const SessionColumn& column : kSessionColumns) headings << column.heading;
  setHeaderLabels(headings);
  for (int i = 0; i < static_cast<int>(kSessionColumns.size()); ++i) {
    headerItem()->setTextAlignment(i, Qt::AlignLeft | Qt::AlignVCenter);
    const SessionColumn& column = kSessionColumns[i];
    std::optional<uint32_t> width = ReadSetting(context_.settings, column.width_setting);
    if (!width) {
      width = column.default_width;
      WriteSetting(context_.settings, column.width_setting, *width);
    }
    // The list control takes the width's low 16 bits.
    setColumnWidth(i, static_cast<int>(*width & 0xFFFF));
  }
}

void CVTServerView::SaveColumnWidths() {
  for (int i = 0; i < static_cast<int>(kSessionColumns.size()); ++i) {
    WriteSetting(context_.settings, kSessionColumns[i].width_setting,
                 static_cast<uint32_t>(columnWidth(i)));
  }
}

void CVTServerView::OnUpdate(CView* /*sender*/, long hint) {
  if (hint == kHintStopServer) {
    server_->StopServer();
  } else if (hint == kHintStartServer) {
    server_->StartServer();
  }
}

bool CVTServerView::OnCmdMsg(int id) {
  if (id != kIdServerPort) return false;
  OnServerPort();
  return true;
}

void CVTServerView::OnServerPort() {
  if (context_.prompts == nullptr || !context_.prompts->server_port) return;
  std::optional<uint32_t> port = context_.prompts->server_port(window(), server_->port());
  if (!port || *port == server_->port()) return;
  server_->set_port(*port);
  WriteSetting(context_.settings, kPortSetting, *port);
}

CFrameWnd* CVTServerView::ParentFrame() const { return qobject_cast<CFrameWnd*>(window()); }

void CVTServerView::SetStatusPaneText(int pane, const std::string& text) {
  if (CFrameWnd* frame = ParentFrame())
    frame->SetStatusPaneText(pane, QString::fromStdString(text));
}

void CVTServerView::SetDocumentTitle(const std::string& title) {
  if (GetDocument() != nullptr) GetDocument()->SetTitle(title);
}

void CVTServerView::OnRowInserted(int row) {
  auto* item = new QTreeWidgetItem();
  for (int column = 0; column < kColumnCount; ++column) {
    item->setText(column, QString::fromStdString(server_->table().Text(row, column)));
  }
  insertTopLevelItem(row, item);
}

void CVTServerView::OnRowTextChanged(int row, int column) {
  if (QTreeWidgetItem* item = topLevelItem(row)) {
    item->setText(column, QString::fromStdString(server_->table().Text(row, column)));
  }
}

void CVTServerView::OnRowRemoved(int row) { delete takeTopLevelItem(row); }

void CVTServerView::ScrollRowIntoView(int row) {
  if (QTreeWidgetItem* item = topLevelItem(row)) scrollToItem(item, EnsureVisible);
}

}  // namespace vt
