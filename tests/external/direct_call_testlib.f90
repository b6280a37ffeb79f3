! Functions under the Fortran convention: every argument arrives by reference.
integer function dcf_add(a, b)
  integer :: a, b
  dcf_add = a + b
end function dcf_add

integer(kind=1) function dcf_neg1(a)
  integer(kind=1) :: a
  dcf_neg1 = -a
end function dcf_neg1

subroutine dcf_twice(x)
  double precision :: x
  x = 2 * x
end subroutine dcf_twice
