// The guide's picture of the system's settings window, drawn in the page's own markup: on
// step 2 the row to click with the list it opens, on step 3 the program's switch. The style
// sheet moves it (and keeps it still when the system asks for less motion).

import { MASCOT_SRC } from "./TitleBar";

const P = "taskbar-settings-preview";

export const PREVIEW_LABELS = {
  2: "その他のシステムトレイアイコンを開く図",
  3: "Larkmere Tapsmith のスイッチをオンにする図",
} as const;

function Mascot() {
  return (
    <span className={`${P}__mascot`}>
      <img src={MASCOT_SRC} alt="" width={21} height={21} draggable={false} />
    </span>
  );
}

function Switch({ on }: { on: boolean }) {
  return (
    <span className={on ? `${P}__switch ${P}__switch--on` : `${P}__switch`} />
  );
}

function StepTwo() {
  return (
    <>
      <div className={`${P}__hint`} aria-hidden="true">
        {"ここをクリック "}
        <span className={`${P}__hint-arrow`}>↓</span>
      </div>
      <div className={`${P}__row ${P}__row--target`}>
        <span className={`${P}__tile`}>▤</span>
        <span className={`${P}__row-label`}>
          その他のシステムトレイアイコン
        </span>
        <span className={`${P}__chevron`}>⌄</span>
      </div>
      <div className={`${P}__list`}>
        <div className={`${P}__app`}>
          <span className={`${P}__badge ${P}__badge--blue`}>O</span>
          <span className={`${P}__app-name`}>Microsoft OneDrive</span>
          <Switch on />
        </div>
        <div className={`${P}__app`}>
          <span className={`${P}__badge ${P}__badge--red`}>P</span>
          <span className={`${P}__app-name`}>Screenpresso</span>
          <Switch on={false} />
        </div>
        <div className={`${P}__app`}>
          <Mascot />
          <span className={`${P}__app-name`}>Larkmere Tapsmith</span>
          <Switch on={false} />
        </div>
      </div>
    </>
  );
}

function StepThree() {
  return (
    <>
      <div className={`${P}__caption`}>その他のシステムトレイアイコン</div>
      <div className={`${P}__row ${P}__row--target`}>
        <Mascot />
        <span className={`${P}__row-text`}>
          <span className={`${P}__row-label`}>Larkmere Tapsmith</span>
          <span className={`${P}__row-sub`}>タスクバーの通知領域に表示</span>
        </span>
        <Switch on={false} />
      </div>
      <div className={`${P}__callout`}>
        このスイッチをオン
        <span className={`${P}__callout-sub`}>オフ → オン</span>
      </div>
    </>
  );
}

export function TaskbarSettingsPreview({ step }: { step: 2 | 3 }) {
  return (
    <div
      className={`${P} ${P}--step-${step}`}
      role="img"
      aria-label={PREVIEW_LABELS[step]}
    >
      <div className={`${P}__titlebar`}>
        <span className={`${P}__gear`}>⚙</span>
        <span className={`${P}__app-title`}>設定</span>
        <span className={`${P}__window-buttons`} aria-hidden="true">
          — □ ×
        </span>
      </div>
      <div className={`${P}__breadcrumb`}>
        <span>個人用設定</span>
        <span className={`${P}__sep`} aria-hidden="true">
          ›
        </span>
        <span className={`${P}__crumb-current`}>タスクバー</span>
      </div>
      <div className={`${P}__content`}>
        {step === 2 ? <StepTwo /> : <StepThree />}
      </div>
    </div>
  );
}
