// The page's root component. It holds the page's state, chooses the screen (loading, the
// first-run guide or the main screen) and runs the page's background duties: loading the
// configuration, the input switch, the version query, the update check, the guide's window,
// the program's events, idle hide and the tab strip's measuring.

import { useEffect, useMemo, useRef, useState } from "react";
import { invoke, listen } from "../host/client";
import { close_to_tray, set_input_enabled } from "../host/window";
import { read_guide_done } from "../logic/guide";
import { create_guide_window, fit_guide_window } from "../logic/guide_window";
import { idle_hide_enabled, start_idle_hide } from "../logic/idle_hide";
import { input_enabled } from "../logic/input_switch";
import {
  keep_tab_in_view,
  scroll_tabs_by_wheel,
  update_tab_scroll,
} from "../logic/tab_scroll";
import { make_actions } from "../state/actions";
import { initial_app_state, NO_VERSION } from "../state/app_state";
import { active_tab, guide_showing } from "../state/derived";
import { useStatusState } from "../state/status_state";
import { create_store, useStoreState } from "../state/store";
import { MainScreen } from "./MainScreen";
import { TaskbarGuide } from "./TaskbarGuide";
import { TitleBar } from "./TitleBar";

export function App() {
  const status = useStatusState();
  const [store] = useState(() =>
    create_store(initial_app_state(read_guide_done())),
  );
  const state = useStoreState(store);
  const strip = useRef<HTMLDivElement>(null);
  const actions = useMemo(() => make_actions(store, strip), [store]);
  const [guideWindow] = useState(create_guide_window);

  const { termsAccepted } = status;
  const configLoaded = state.config !== null;
  const guideShowing = guide_showing(state, termsAccepted);
  const mainShowing = configLoaded && !guideShowing;

  // The configuration, once. The program answers its default configuration when it has no
  // usable one, so there is nothing to do on a rejection. When it could not read its file,
  // the notice says where it kept it.
  useEffect(() => {
    let live = true;
    invoke("load_config").then(
      ({ damagedConfigCopy, ...config }) => {
        if (!live) return;
        store.update({ config, activeTabId: config.tabs[0]?.id ?? "" });
        if (damagedConfigCopy !== undefined)
          store.update({
            notice: {
              kind: "error",
              text: `設定ファイルを読み込めなかったため、初期設定で始めました。元のファイルはここに残してあります: ${damagedConfigCopy}`,
            },
          });
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [store]);

  // Snippet hotkeys type only while the main screen can be used. Sent again whenever an
  // input changes, a new configuration included.
  useEffect(() => {
    set_input_enabled(
      input_enabled({ termsAccepted, configLoaded, guideShowing }),
    );
  }, [termsAccepted, configLoaded, state.config, guideShowing]);

  // The version comes from a chunk of its own, loaded only now.
  useEffect(() => {
    let live = true;
    import("../host/app")
      .then(({ get_version }) => get_version())
      .then(
        (version) => {
          if (live) store.update({ version });
        },
        () => {
          if (live) store.update({ version: NO_VERSION });
        },
      );
    return () => {
      live = false;
    };
  }, [store]);

  // The guide's window: small, at the top-left corner and on top while the guide shows;
  // its old place and size once the guide has ended.
  useEffect(() => {
    if (guideShowing) {
      void guideWindow.start(() => store.get().guideStep);
    } else {
      void guideWindow.end();
    }
  }, [guideShowing, guideWindow, store]);
  // The size for each step (step 3 is taller), also when the guide starts. Runs after the
  // start above has asked for the window's old geometry.
  const { guideStep } = state;
  useEffect(() => {
    if (guideShowing) fit_guide_window(guideStep);
  }, [guideShowing, guideStep]);

  // A snippet that could not be typed. (The input-blocked event needs nothing: the program
  // has already shown the window.)
  useEffect(() => {
    try {
      return listen("tapsmith://input-failed", ({ payload }) => {
        store.update({ notice: { kind: "error", text: String(payload) } });
      });
    } catch {
      return undefined;
    }
  }, [store]);

  const idleHideOn = idle_hide_enabled({
    configLoaded,
    termsAccepted,
    guideShowing,
    editorOpen: state.draft !== null,
    confirmOpen: state.confirm !== null,
    renaming: state.renamingTabId !== null,
    fileBusy: state.fileBusy,
    settingsOpen: state.settingsOpen,
    updatePromptOpen: status.updatePromptOpen,
  });
  useEffect(() => {
    if (!idleHideOn) return undefined;
    return start_idle_hide(window, document, {
      setFading: (fading) => {
        if (store.get().idleFading !== fading)
          store.update({ idleFading: fading });
      },
      hide: close_to_tray,
    });
  }, [idleHideOn, store]);

  // The tab strip: measured while it exists, whenever its size or its tabs change.
  useEffect(() => {
    const element = strip.current;
    if (!mainShowing || element === null) return undefined;
    if (typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(() =>
      update_tab_scroll(store, element),
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [mainShowing, store]);
  // A vertical wheel over the strip scrolls it sideways. Listened to directly: the page
  // must not scroll as well, and React's own wheel listeners cannot prevent that.
  useEffect(() => {
    const element = strip.current;
    if (!mainShowing || element === null) return undefined;
    const onWheel = (event: WheelEvent) => scroll_tabs_by_wheel(element, event);
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, [mainShowing]);
  const tabs = state.config?.tabs;
  useEffect(() => {
    if (mainShowing && strip.current !== null)
      update_tab_scroll(store, strip.current);
  }, [mainShowing, tabs, store]);
  // Also once the chosen tab has the width of a new name or count: a renamed tab is drawn
  // with its old name until the program has stored the new one.
  const shownTab =
    state.config === null
      ? undefined
      : active_tab(state.config, state.activeTabId);
  const shownTabName = shownTab?.name;
  const shownTabCount = shownTab?.snippets.length;
  useEffect(() => {
    if (mainShowing && strip.current !== null)
      keep_tab_in_view(store, strip.current);
  }, [
    mainShowing,
    state.activeTabId,
    state.renamingTabId,
    state.tabScroll.scrollable,
    shownTabName,
    shownTabCount,
    store,
  ]);

  if (state.config === null) {
    return (
      <div className="app-frame">
        <TitleBar onClose={actions.closeToTray} onOpenSite={actions.openSite} />
        <p className="app-loading">読み込み中…</p>
      </div>
    );
  }
  if (guideShowing) {
    return (
      <TaskbarGuide
        step={state.guideStep}
        choice={state.guideNextChoice}
        error={state.guideError}
        onClose={actions.closeToTray}
        onOpenSite={actions.openSite}
        onOpenSettings={actions.openTaskbarSettings}
        onBack={actions.guideBack}
        onNext={actions.guideNext}
        onChoose={actions.chooseGuideNext}
        onFinish={actions.finishGuide}
      />
    );
  }
  return (
    <MainScreen
      config={state.config}
      state={state}
      status={status}
      actions={actions}
      stripRef={strip}
    />
  );
}
