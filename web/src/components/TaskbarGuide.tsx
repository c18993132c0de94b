// The first-run guide: three steps through the system's own settings that put the
// program's icon on the taskbar. It takes the place of the main screen while it shows.

import type { GuideChoice, GuideStep } from "../state/app_state";
import { TaskbarSettingsPreview } from "./TaskbarSettingsPreview";
import { MASCOT_SRC, TitleBar } from "./TitleBar";

export const GUIDE_TEXTS: Record<GuideStep, { title: string; body: string }> = {
  1: {
    title: "1. タスクバーの設定を開く",
    body: "下のボタンを押してください。設定が開いた後も、この案内は画面左上に表示されます。",
  },
  2: {
    title: "2. その他のシステムトレイアイコンを開く",
    body: "設定画面の「その他のシステムトレイアイコン」をクリックして開いてください。",
  },
  3: {
    title: "3. Larkmere Tapsmith を「オン」にする",
    body: "一覧から「Larkmere Tapsmith」を探して、右側のスイッチをオンにしてください。",
  },
};

const CHOICES: readonly { choice: GuideChoice; label: string }[] = [
  { choice: "show", label: "次回も初回設定を表示する" },
  { choice: "hide", label: "次回から初回設定を表示しない" },
];

export interface TaskbarGuideProps {
  step: GuideStep;
  choice: GuideChoice | null;
  error: string | null;
  onClose(): void;
  onOpenSite(): void;
  onOpenSettings(): void;
  onBack(): void;
  onNext(): void;
  onChoose(choice: GuideChoice): void;
  onFinish(): void;
}

function NextLaunch({
  choice,
  onChoose,
}: Pick<TaskbarGuideProps, "choice" | "onChoose">) {
  return (
    <fieldset className="hotkey-guide-next-launch">
      <legend className="hotkey-guide-next-caption">
        次回起動時の表示を選んでください
      </legend>
      {CHOICES.map((option) => (
        <label
          key={option.choice}
          className={option.choice === choice ? "is-selected" : undefined}
        >
          <input
            type="radio"
            name="hotkey-guide-next"
            value={option.choice}
            checked={option.choice === choice}
            onChange={() => onChoose(option.choice)}
          />
          {option.label}
        </label>
      ))}
    </fieldset>
  );
}

function Actions(props: TaskbarGuideProps) {
  if (props.step === 1) {
    return (
      <div className="hotkey-guide-actions is-first">
        <div className="hotkey-guide-open">
          <span className="hotkey-guide-arrow" aria-hidden="true">
            ↓
          </span>
          <button
            type="button"
            className="hotkey-guide-primary"
            onClick={props.onOpenSettings}
          >
            タスクバーの設定を開く
          </button>
        </div>
      </div>
    );
  }
  return (
    <div className="hotkey-guide-actions">
      <button
        type="button"
        className="hotkey-guide-secondary"
        onClick={props.onBack}
      >
        戻る
      </button>
      {props.step === 2 ? (
        <button
          key="next"
          type="button"
          className="hotkey-guide-primary"
          onClick={props.onNext}
        >
          次へ
        </button>
      ) : (
        <button
          key="finish"
          type="button"
          className="hotkey-guide-primary"
          disabled={props.choice === null}
          onClick={props.onFinish}
        >
          閉じる
        </button>
      )}
    </div>
  );
}

export function TaskbarGuide(props: TaskbarGuideProps) {
  const { step } = props;
  const text = GUIDE_TEXTS[step];
  return (
    <div className="app-frame hotkey-taskbar-guide-frame">
      <TitleBar onClose={props.onClose} onOpenSite={props.onOpenSite} />
      <section
        className="hotkey-taskbar-guide"
        aria-labelledby="hotkey-guide-title"
      >
        <div className="hotkey-guide-kicker">
          <span>初回設定</span>
          <span>{`${step} / 3`}</span>
        </div>
        <div className="hotkey-guide-header">
          <img src={MASCOT_SRC} alt="ピコくん" width={54} height={54} />
          <div className="hotkey-guide-brand">
            <strong className="hotkey-guide-name">Larkmere Tapsmith</strong>
            <small className="hotkey-guide-tagline">
              タスクバーにアイコンを表示します
            </small>
          </div>
        </div>
        <div
          className="hotkey-guide-progress"
          role="progressbar"
          aria-label={`3段階中 ${step} 段階目`}
          aria-valuemin={1}
          aria-valuemax={3}
          aria-valuenow={step}
        >
          {([1, 2, 3] as const).map((n) => (
            <span key={n} className={n <= step ? "is-complete" : undefined} />
          ))}
        </div>
        {/* A new block at each step, so that its entry plays again. */}
        <div
          key={`copy-${step}`}
          className="hotkey-guide-copy"
          aria-live="polite"
        >
          <h2 id="hotkey-guide-title">{text.title}</h2>
          <p>{text.body}</p>
        </div>
        {step !== 1 && (
          <TaskbarSettingsPreview key={`picture-${step}`} step={step} />
        )}
        {props.error !== null && (
          <p className="hotkey-guide-error" role="alert">
            {props.error}
          </p>
        )}
        {step === 3 && (
          <NextLaunch choice={props.choice} onChoose={props.onChoose} />
        )}
        <Actions {...props} />
      </section>
    </div>
  );
}
