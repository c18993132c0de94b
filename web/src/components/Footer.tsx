// The footer of the main screen: new snippet, the counter, and the file, settings and close
// buttons.

import { MAX_SNIPPETS_PER_TAB } from "../config";

export const LIMIT_TEXT = `ひとつのタブに登録できるのは${MAX_SNIPPETS_PER_TAB}個までです`;

export interface FooterProps {
  /** Snippets in the shown tab. */
  count: number;
  /** Snippets in all tabs. */
  total: number;
  atLimit: boolean;
  onNew(): void;
  onExport(): void;
  onImport(): void;
  onSettings(): void;
  onClose(): void;
}

export function Footer(props: FooterProps) {
  return (
    <footer className="app-footer">
      <button
        type="button"
        className="is-primary"
        disabled={props.atLimit}
        title={props.atLimit ? LIMIT_TEXT : undefined}
        onClick={props.onNew}
      >
        ＋ 新規登録
      </button>
      <span className="app-footer-count">
        {`${props.count} / ${MAX_SNIPPETS_PER_TAB}（全体 ${props.total}件）`}
      </span>
      <div className="app-footer-actions">
        <button
          type="button"
          className="app-footer-btn"
          title="現在の登録内容をテキストファイルに書き出す"
          onClick={props.onExport}
        >
          エクスポート（バックアップ）
        </button>
        <button
          type="button"
          className="app-footer-btn"
          title="テキストファイルを読み込んで登録する（上書き）"
          onClick={props.onImport}
        >
          インポート
        </button>
        <button
          type="button"
          className="app-footer-btn"
          title="アプリの情報を見る"
          onClick={props.onSettings}
        >
          設定
        </button>
        <button
          type="button"
          className="app-footer-btn is-close"
          onClick={props.onClose}
        >
          閉じる
        </button>
      </div>
    </footer>
  );
}
