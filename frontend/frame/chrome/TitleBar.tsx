export interface TitleBarProps {
  onDoubleClick?(): void;
}

/** The main window's title bar with its window controls; built with the window chrome. */
export function TitleBar(_props: TitleBarProps): null {
  return null;
}
