{ Integers of every width compared with Currency values, in both operand orders and with every relation. }
var
  T: String;

procedure Mark(B: Boolean);
begin
  if B then T := T + '1' else T := T + '0';
end;

procedure Show(const Name: String);
begin
  print(Name + ' ' + T);
  T := '';
end;

var
  B: Byte;
  SI: ShortInt;
  W: Word;
  SM: SmallInt;
  I: Integer;
  C: Cardinal;
  L: Int64;
  Cu, Lo, Hi: Currency;
begin
  T := '';
  Lo := 2.4999;
  Cu := 2.5;
  Hi := 3;
  B := 3;
  Mark(B = Hi); Mark(B <> Hi); Mark(B < Cu); Mark(B > Cu); Mark(B <= Hi); Mark(B >= Lo);
  Mark(Hi = B); Mark(Hi <> B); Mark(Cu < B); Mark(Cu > B); Mark(Hi <= B); Mark(Lo >= B);
  Show('Byte');
  SI := -3;
  Cu := -2.5;
  Mark(SI = Cu); Mark(SI <> Cu); Mark(SI < Cu); Mark(SI > Cu); Mark(SI <= Cu); Mark(SI >= Cu);
  Mark(Cu = SI); Mark(Cu <> SI); Mark(Cu < SI); Mark(Cu > SI); Mark(Cu <= SI); Mark(Cu >= SI);
  Show('ShortInt');
  W := 65535;
  Cu := 65534.9999;
  Mark(W = Cu); Mark(W <> Cu); Mark(W < Cu); Mark(W > Cu); Mark(W <= Cu); Mark(W >= Cu);
  Mark(Cu = W); Mark(Cu <> W); Mark(Cu < W); Mark(Cu > W); Mark(Cu <= W); Mark(Cu >= W);
  Show('Word');
  SM := -32768;
  Cu := -32768;
  Mark(SM = Cu); Mark(SM <> Cu); Mark(SM < Cu); Mark(SM > Cu); Mark(SM <= Cu); Mark(SM >= Cu);
  Mark(Cu = SM); Mark(Cu <> SM); Mark(Cu < SM); Mark(Cu > SM); Mark(Cu <= SM); Mark(Cu >= SM);
  Show('SmallInt');
  I := 2;
  Cu := 2.0001;
  Mark(I = Cu); Mark(I <> Cu); Mark(I < Cu); Mark(I > Cu); Mark(I <= Cu); Mark(I >= Cu);
  Mark(Cu = I); Mark(Cu <> I); Mark(Cu < I); Mark(Cu > I); Mark(Cu <= I); Mark(Cu >= I);
  Show('Integer');
  C := 4294967295;
  Cu := 4294967294.5;
  Mark(C = Cu); Mark(C <> Cu); Mark(C < Cu); Mark(C > Cu); Mark(C <= Cu); Mark(C >= Cu);
  Mark(Cu = C); Mark(Cu <> C); Mark(Cu < C); Mark(Cu > C); Mark(Cu <= C); Mark(Cu >= C);
  Show('Cardinal');
  L := 12345678901;
  Cu := 12345678901;
  Mark(L = Cu); Mark(L <> Cu); Mark(L < Cu); Mark(L > Cu); Mark(L <= Cu); Mark(L >= Cu);
  Mark(Cu = L); Mark(Cu <> L); Mark(Cu < L); Mark(Cu > L); Mark(Cu <= L); Mark(Cu >= L);
  L := -12345678902;
  Mark(L = Cu); Mark(L <> Cu); Mark(L < Cu); Mark(L > Cu); Mark(L <= Cu); Mark(L >= Cu);
  Show('Int64');
end.
