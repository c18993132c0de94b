// The first-run screen that follows the agreement to the terms. For now it only lets the
// user go on to the main screen, and does not show again afterwards.

import { TitleBar } from "./TitleBar";

export interface TaskbarGuideProps {
  onClose(): void;
  onOpenSite(): void;
  onDone(): void;
}

export function TaskbarGuide({
  onClose,
  onOpenSite,
  onDone,
}: TaskbarGuideProps) {
  return (
    <div className="app-frame hotkey-taskbar-guide-frame">
      <TitleBar onClose={onClose} onOpenSite={onOpenSite} />
      <section
        className="hotkey-taskbar-guide"
        aria-labelledby="hotkey-guide-title"
      >
        <div className="hotkey-guide-copy">
          <h2 id="hotkey-guide-title">初回設定</h2>
        </div>
        <div className="hotkey-guide-actions">
          <button
            type="button"
            className="hotkey-guide-primary"
            onClick={onDone}
          >
            閉じる
          </button>
        </div>
      </section>
    </div>
  );
}
