// Whether snippet hotkeys may type: only while the user can see and use the main screen.

export interface InputSwitchInputs {
  termsAccepted: boolean;
  configLoaded: boolean;
  guideShowing: boolean;
}

export function input_enabled(inputs: InputSwitchInputs): boolean {
  return inputs.termsAccepted && inputs.configLoaded && !inputs.guideShowing;
}
