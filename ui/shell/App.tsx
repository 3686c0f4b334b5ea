export function App() {
  return <main className="flex h-full items-center justify-center text-sm">pendra</main>;
}
