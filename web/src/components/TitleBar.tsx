// The page's own title bar: the window has no system frame. The bar itself, the brand box
// and the title move the window; the buttons do not.

import { DRAG_REGION, on_drag_region_mouse_down } from "../host/drag_region";
import { minimize_window } from "../host/window";

export const MASCOT_SRC = "/images/pico-kun.png";
export const APP_TITLE = "タップスミス（ホットキー）";

export interface TitleBarProps {
  onClose(): void;
  onOpenSite(): void;
}

export function TitleBar({ onClose, onOpenSite }: TitleBarProps) {
  return (
    <header
      className="app-titlebar"
      {...DRAG_REGION}
      onMouseDown={on_drag_region_mouse_down}
    >
      <div className="app-titlebar-brand" {...DRAG_REGION}>
        <button
          type="button"
          className="app-titlebar-mascot-btn"
          aria-label="Larkmere を開く"
          title="Larkmere を開く"
          onClick={(event) => {
            event.stopPropagation();
            onOpenSite();
          }}
        >
          <img
            className="app-titlebar-mascot"
            src={MASCOT_SRC}
            alt=""
            width={22}
            height={22}
            draggable={false}
          />
        </button>
        <span className="app-titlebar-title" {...DRAG_REGION}>
          {APP_TITLE}
        </span>
      </div>
      <div className="app-titlebar-controls">
        <button
          type="button"
          className="app-titlebar-btn"
          aria-label="最小化"
          onClick={minimize_window}
        >
          {"\u2500"}
        </button>
        <button
          type="button"
          className="app-titlebar-btn is-close"
          aria-label="トレイに閉じる"
          title="トレイに閉じる（ホットキーは効いたままです）"
          onClick={onClose}
        >
          ×
        </button>
      </div>
    </header>
  );
}
