// The main screen: title bar, status banner, tabs, notice, the shown tab's snippets, the
// footer and the open dialogs.

import type { Ref } from "react";
import { count_snippets, type Config } from "../config";
import { fit_hovered_cell_pop } from "../logic/cell_pop";
import type { AppActions } from "../state/actions";
import type { AppState } from "../state/app_state";
import { active_tab, at_limit } from "../state/derived";
import type { StatusActions, StatusState } from "../state/status_state";
import { ConfirmDialog } from "./ConfirmDialog";
import { Footer, LIMIT_TEXT } from "./Footer";
import { SettingsDialog } from "./SettingsDialog";
import { SnippetEditor } from "./SnippetEditor";
import { SnippetTable } from "./SnippetTable";
import { StatusBanner } from "./StatusBanner";
import { TabBar } from "./TabBar";
import { TitleBar } from "./TitleBar";
import { UpdatePrompt } from "./UpdatePrompt";

export interface MainScreenProps {
  config: Config;
  state: AppState;
  status: StatusState & StatusActions;
  actions: AppActions;
  stripRef: Ref<HTMLDivElement>;
}

export function MainScreen({
  config,
  state,
  status,
  actions,
  stripRef,
}: MainScreenProps) {
  const tab = active_tab(config, state.activeTabId);
  const snippets = tab?.snippets ?? [];
  const limited = at_limit(tab);
  const { notice, draft, confirm } = state;

  return (
    <div
      className={state.idleFading ? "app-frame is-idle-fading" : "app-frame"}
    >
      <TitleBar onClose={actions.closeToTray} onOpenSite={actions.openSite} />
      <StatusBanner status={status} />
      <main
        className="app-body"
        onScroll={(event) => fit_hovered_cell_pop(event.currentTarget)}
      >
        <TabBar
          tabs={config.tabs}
          activeId={tab?.id ?? ""}
          renamingTabId={state.renamingTabId}
          renameDraft={state.renameDraft}
          tabScroll={state.tabScroll}
          stripRef={stripRef}
          onSelect={actions.selectTab}
          onStartRename={actions.startRename}
          onDelete={actions.deleteTab}
          onAdd={actions.addTab}
          onScrollTabs={actions.scrollTabs}
          onStripScroll={actions.stripScrolled}
          onRenameChange={actions.renameChange}
          onRenameCommit={actions.renameCommit}
          onRenameCancel={actions.renameCancel}
        />
        {notice !== null && (
          <p className={`notice is-${notice.kind}`}>{notice.text}</p>
        )}
        {snippets.length === 0 ? (
          <p className="empty">
            まだ登録がありません。「新規登録」から追加してください。
          </p>
        ) : (
          <SnippetTable
            snippets={snippets}
            onCopy={actions.copySnippet}
            onEdit={actions.editSnippet}
            onDelete={actions.deleteSnippet}
          />
        )}
        {limited && (
          <p className="limit-note">
            {LIMIT_TEXT}
            <br />
            （タブを増やして登録を進めて下さい）
          </p>
        )}
      </main>
      <Footer
        count={snippets.length}
        total={count_snippets(config)}
        atLimit={limited}
        onNew={actions.newSnippet}
        onExport={actions.exportSnippets}
        onImport={actions.importSnippets}
        onSettings={actions.openSettings}
        onClose={actions.closeToTray}
      />
      {draft !== null && (
        <SnippetEditor
          draft={draft}
          copyStatus={state.editorCopyStatus}
          onTextChange={actions.draftText}
          onMemoChange={actions.draftMemo}
          onHotkeyChange={actions.draftHotkey}
          onCopy={actions.copyDraft}
          onError={actions.showError}
          validateHotkey={actions.validateHotkey}
          onCancel={actions.cancelEditor}
          onSave={actions.saveSnippet}
        />
      )}
      {state.settingsOpen && (
        <SettingsDialog
          tab={state.settingsTab}
          version={state.version}
          useClipboard={config.useClipboard}
          onTab={actions.showSettingsTab}
          onUseClipboard={actions.setUseClipboard}
          onOpenSite={actions.openSite}
          onClose={actions.closeSettings}
        />
      )}
      {confirm !== null && (
        <ConfirmDialog
          confirm={confirm}
          onCancel={actions.cancelConfirm}
          onConfirm={actions.runConfirm}
        />
      )}
      {status.update !== null && status.updatePromptOpen && (
        <UpdatePrompt
          version={status.update.version}
          busy={status.busy}
          onCancel={status.dismissUpdatePrompt}
          onInstall={status.installUpdate}
        />
      )}
    </div>
  );
}
