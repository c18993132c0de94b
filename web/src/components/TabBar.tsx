// The tab bar: the horizontally scrolling strip of tabs with the add button, arrow buttons
// while the strip overflows, and the name box of a tab being renamed.

import type { KeyboardEvent, Ref } from "react";
import type { Tab } from "../config";
import { TAB_NAME_MAX_LENGTH } from "../logic/tabs";
import type { TabScroll } from "../state/app_state";

export interface TabBarProps {
  tabs: readonly Tab[];
  /** The id of the tab shown (the first tab when the chosen id names none). */
  activeId: string;
  renamingTabId: string | null;
  renameDraft: string;
  tabScroll: TabScroll;
  stripRef: Ref<HTMLDivElement>;
  onSelect(tabId: string): void;
  onStartRename(tabId: string, name: string): void;
  onDelete(tabId: string): void;
  onAdd(): void;
  onScrollTabs(direction: -1 | 1): void;
  onStripScroll(): void;
  onRenameChange(text: string): void;
  onRenameCommit(tabId: string): void;
  onRenameCancel(): void;
}

interface TabRenameProps {
  draft: string;
  onChange(text: string): void;
  onCommit(): void;
  onCancel(): void;
}

function TabRename({ draft, onChange, onCommit, onCancel }: TabRenameProps) {
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    // A key that ends an input method's composition belongs to it.
    if (event.nativeEvent.isComposing) return;
    if (event.key === "Enter") {
      event.preventDefault();
      onCommit();
    } else if (event.key === "Escape") {
      event.preventDefault();
      onCancel();
    }
  };
  return (
    <div className="tab-rename">
      <input
        className="tab-rename-input"
        autoFocus
        value={draft}
        maxLength={TAB_NAME_MAX_LENGTH}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={onKeyDown}
        onBlur={onCommit}
      />
      <button
        type="button"
        className="tab-rename-ok"
        onMouseDown={(event) => event.preventDefault()}
        onClick={onCommit}
      >
        確定
      </button>
    </div>
  );
}

export function TabBar(props: TabBarProps) {
  const { tabs, activeId, tabScroll } = props;
  const addButton = (
    <button
      type="button"
      className="tab-add"
      aria-label="タブを追加"
      title="タブを追加"
      onClick={props.onAdd}
    >
      ＋
    </button>
  );
  return (
    <nav className="tab-bar">
      {tabScroll.scrollable && (
        <button
          type="button"
          className="tab-scroll"
          aria-label="前のタブを表示"
          title="前のタブを表示"
          disabled={!tabScroll.left}
          onClick={() => props.onScrollTabs(-1)}
        >
          ←
        </button>
      )}
      <div
        className="tab-strip"
        ref={props.stripRef}
        onScroll={props.onStripScroll}
      >
        {tabs.map((tab) =>
          props.renamingTabId === tab.id ? (
            <TabRename
              key={tab.id}
              draft={props.renameDraft}
              onChange={props.onRenameChange}
              onCommit={() => props.onRenameCommit(tab.id)}
              onCancel={props.onRenameCancel}
            />
          ) : (
            <div
              key={tab.id}
              className={tab.id === activeId ? "tab is-active" : "tab"}
            >
              <button
                type="button"
                className="tab-label"
                title="ダブルクリックで名前を変更"
                onClick={() => props.onSelect(tab.id)}
                onDoubleClick={() => props.onStartRename(tab.id, tab.name)}
              >
                {tab.name}
                <span className="tab-count">{tab.snippets.length}</span>
              </button>
              {tab.id === activeId && tabs.length > 1 && (
                <button
                  type="button"
                  className="tab-remove"
                  aria-label="このタブを削除"
                  title="このタブを削除"
                  onClick={() => props.onDelete(tab.id)}
                >
                  ×
                </button>
              )}
            </div>
          ),
        )}
        {!tabScroll.scrollable && addButton}
      </div>
      {tabScroll.scrollable && (
        <>
          {addButton}
          <button
            type="button"
            className="tab-scroll"
            aria-label="次のタブを表示"
            title="次のタブを表示"
            disabled={!tabScroll.right}
            onClick={() => props.onScrollTabs(1)}
          >
            →
          </button>
        </>
      )}
    </nav>
  );
}
