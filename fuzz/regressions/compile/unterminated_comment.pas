begin
{ never closed
(* nor this
end.